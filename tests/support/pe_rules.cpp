/*
 * Checks a parsed image against load-time hardening rules, and compares two links byte by byte to
 * test a relocation table. Both functions collect faults as text and carry on, so one run shows
 * them together; only a difference in file size ends the comparison early, since offsets would no
 * longer correspond. RVAs become file offsets through the first image's sections alone, so the
 * second link must have the same layout.
 */
#include "pe_rules.h"

#include <windows.h>

#include <set>
#include <sstream>

#include "little_endian.h"

namespace testsupport {
namespace {

// Either flag is enough: a section marked as code counts even without the execute permission.
bool Executable(const PeSection& section) {
  return section.characteristics & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE);
}

std::string Hex(uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

}  // namespace

std::vector<std::string> HardeningFaults(const PeImage& image) {
  std::vector<std::string> faults;
  auto require = [&](bool holds, const std::string& failure) {
    if (!holds) faults.push_back(failure);
  };
  // Relocatable at load: dynamic base, its base relocations kept.
  require(image.dllCharacteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, "not dynamic base");
  require(!(image.characteristics & IMAGE_FILE_RELOCS_STRIPPED), "relocations stripped");
  std::string error;
  const auto relocations = ReadRelocations(image, error);
  require(relocations.has_value(), "relocation table unreadable: " + error);
  // An unreadable table is already reported above, so this rule holds for it and one cause gives
  // one fault.
  require(!relocations || !relocations->empty(), "no relocations kept");
  require(image.dllCharacteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT, "not no-execute compatible");
  // A load configuration is where a 32-bit image keeps its safe-handler table.
  require(image.dllCharacteristics & IMAGE_DLLCHARACTERISTICS_NO_SEH, "\"no SEH\" not declared");
  require(image.loadConfigSize == 0, "has a load configuration (a safe-handler table)");
  require(!image.sections.empty(), "no sections");
  for (const PeSection& section : image.sections) {
    const bool writable = section.characteristics & IMAGE_SCN_MEM_WRITE;
    require(!(writable && Executable(section)), "section " + section.name + " is writable and executable");
    require(!(writable && (section.characteristics & IMAGE_SCN_MEM_SHARED)),
            "section " + section.name + " is shared and writable");
  }
  const struct {
    const char* name;
    uint32_t rva;
  } tables[] = {{"import directory", image.importRva}, {"import address table", image.iatRva}};
  for (const auto& table : tables) {
    const PeSection* section = SectionAt(image, table.rva);
    require(section != nullptr, std::string(table.name) + " in no section");
    // A table in no section passes here, having failed the line before. The message is built
    // whether or not the rule holds, so the section's name needs its own null test.
    require(section == nullptr || !Executable(*section),
            std::string(table.name) + " in executable section " + (section ? section->name : ""));
  }
  return faults;
}

std::vector<std::string> RelocationFaults(const PeImage& first, const PeImage& second,
                                          const std::vector<uint32_t>& sites) {
  std::vector<std::string> faults;
  if (first.bytes.size() != second.bytes.size()) {
    faults.push_back("the two links differ in size");
    return faults;
  }
  // Unsigned, so a lower second base works too: from 0x500000 to 0x400000 delta is 0xFFF00000, and
  // 0x501000 plus that wraps to 0x401000.
  const uint32_t delta = second.imageBase - first.imageBase;
  if (delta == 0) faults.push_back("the two links share their base");
  // The file offsets whose bytes the base may change.
  std::set<uint32_t> explained;
  for (uint32_t k = 0; k < 4; ++k) explained.insert(first.imageBaseOffset + k);
  // The linker writes each file's checksum, which any change of its bytes
  // changes: the field is explained where it holds that file's checksum.
  if (first.checkSum == ComputeCheckSum(first) && second.checkSum == ComputeCheckSum(second))
    for (uint32_t k = 0; k < 4; ++k) explained.insert(first.checkSumOffset + k);
  std::set<uint32_t> named;
  for (uint32_t site : sites) {
    if (!named.insert(site).second) {
      faults.push_back("relocation at rva " + Hex(site) + " named twice");
      continue;
    }
    const auto offset = FileOffset(first, site, 4);
    if (!offset) {
      faults.push_back("relocation at rva " + Hex(site) + " outside the sections' file bytes");
      continue;
    }
    // Marked before the words are compared, so that a site with a wrong word gives one fault here
    // and none again in the byte scan below.
    for (uint32_t k = 0; k < 4; ++k) explained.insert(*offset + k);
    const uint32_t before = harness::ReadLe32(&first.bytes[*offset]);
    const uint32_t after = harness::ReadLe32(&second.bytes[*offset]);
    if (after != before + delta)
      faults.push_back("relocation at rva " + Hex(site) + " names " + Hex(before) + ", which the base moves to " +
                       Hex(after) + ", not by " + Hex(delta) + ": no address stands there");
  }
  // Finds what the table misses. A missed word shows only where its bytes differ: 0x401000 moved
  // to 0x411000 gives one fault, at its third byte.
  for (uint32_t offset = 0; offset < first.bytes.size(); ++offset) {
    if (first.bytes[offset] == second.bytes[offset] || explained.count(offset)) continue;
    // Bytes in the headers keep the file offset. With a section at raw offset 0x400 and RVA
    // 0x1000, offset 0x412 is named as rva 0x1012.
    std::string where = "file offset " + Hex(offset);
    for (const PeSection& section : first.sections)
      if (offset >= section.rawOffset && offset - section.rawOffset < section.rawSize)
        where = "rva " + Hex(section.virtualAddress + (offset - section.rawOffset)) + " (" + section.name + ")";
    faults.push_back("the byte at " + where + " moves with the base, and no relocation names it");
  }
  return faults;
}

}  // namespace testsupport
