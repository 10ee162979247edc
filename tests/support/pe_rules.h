// What the test programs require of every freestanding image, stated once
// in C++ (the build states the same hardening rules in
// cmake/CheckImageHardening.cmake).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe_image.h"

namespace testsupport {

// The hardening rules the image breaks, one line each; empty when it keeps
// them all: dynamic base with its relocations kept, no-execute compatible,
// "no SEH" with no load configuration (no safe-handler table), no section
// both writable and executable or shared and writable, the import
// directory and import address table outside executable sections.
std::vector<std::string> HardeningFaults(const PeImage& image);

// The relocation proof, from two links of the same objects at two bases:
// the relocation table (`sites`, the RVAs of the words it names) must name
// exactly the words that the base moves. Outside the header's base field
// (and its checksum field, where each holds its own file's checksum), every
// byte that differs between the links lies in a site, and at every
// site the second link's word is the first's plus the difference of the
// bases; no site is named twice or lies outside the sections' file bytes.
// The faults found, one line each; empty when the table is exact.
std::vector<std::string> RelocationFaults(const PeImage& first, const PeImage& second,
                                          const std::vector<uint32_t>& sites);

}  // namespace testsupport
