// Makes broken copies of a PE image in memory, through the reader
// (pe_image.h): a patch names a header field as the reader names it
// ("dll characteristics", "section .text characteristics",
// "directory load config size"), or a word or byte of a section by its
// RVA ("word at rva 0x1010"), never a file offset. The copy is read
// again, so its fields agree with its bytes. Where the checksum field held
// the file's checksum, a patch to any other field keeps it right, as a
// linker would have written it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pe_image.h"

namespace testsupport {

enum class PeEdit {
  Set,        // the field becomes `value`
  Add,        // `value` is added, modulo the field's width
  SetBits,    // the bits of `value` are set
  ClearBits,  // the bits of `value` are cleared
  CopyField,  // the field becomes the value of the field named `source`
};

struct PePatch {
  PePatch(std::string field, PeEdit edit, uint32_t value) : field(std::move(field)), edit(edit), value(value) {}
  // The field becomes the value of the field named `source`.
  PePatch(std::string field, std::string source)
      : field(std::move(field)), edit(PeEdit::CopyField), source(std::move(source)) {}

  std::string field;  // a header field, "word at rva 0x...", "byte at rva 0x..." or "file length"
  PeEdit edit = PeEdit::Set;
  uint32_t value = 0;
  std::string source;  // for CopyField
};

// The copy with each patch applied in turn; the error names the field
// that is unknown, does not fit, or leaves a copy the reader refuses.
std::optional<PeImage> Patched(const PeImage& image, const std::vector<PePatch>& patches, std::string& error);

// The value of a field as Patched names it.
std::optional<uint32_t> FieldValue(const PeImage& image, const std::string& field);

// "word at rva 0x1010", "byte at rva 0x1010".
std::string WordAt(uint32_t rva);
std::string ByteAt(uint32_t rva);

}  // namespace testsupport
