/*
 * Applies a list of edits, addressed by field name, to a copy of an image. Each edit goes through
 * the raw bytes, which are then parsed again, so the next edit sees the sizes, offsets and field
 * names that the previous one produced. Names resolve first against the fields the parser
 * recorded, then as an RVA spelled out in the name itself.
 */
#include "pe_patch.h"

#include <cstdlib>
#include <sstream>
#include <utility>

namespace testsupport {
namespace {

std::string Hex(uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

// Where a field's bytes lie in the image.
struct Place {
  uint32_t offset = 0;
  uint32_t size = 0;
};

std::optional<Place> ContentPlace(const PeImage& image, const std::string& field, const std::string& prefix,
                                  uint32_t size) {
  if (field.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string number = field.substr(prefix.size());
  char* end = nullptr;
  // Base 0 lets the text carry its own radix, so both 0x2010 and 8208 work; the test on end
  // rejects trailing characters.
  const uint32_t rva = static_cast<uint32_t>(std::strtoul(number.c_str(), &end, 0));
  if (number.empty() || *end != '\0') return std::nullopt;
  const auto offset = FileOffset(image, rva, size);
  if (!offset) return std::nullopt;
  return Place{*offset, size};
}

std::optional<Place> FindPlace(const PeImage& image, const std::string& field) {
  // If a name occurs more than once, the first recorded field is taken.
  for (const PeField& known : image.fields)
    if (known.name == field) return Place{known.offset, known.size};
  if (auto word = ContentPlace(image, field, "word at rva ", 4)) return word;
  return ContentPlace(image, field, "byte at rva ", 1);
}

uint32_t Read(const std::vector<uint8_t>& bytes, Place place) {
  uint32_t value = 0;
  for (uint32_t k = 0; k < place.size; ++k) value |= uint32_t{bytes[place.offset + k]} << (8 * k);
  return value;
}

// Sums wrap at 32 bits and WriteLe keeps just the field's bytes, so adding 0xFFFFFFFF takes 1 away
// even from a 2-byte field: 3 becomes 2.
uint32_t Edited(uint32_t old, const PePatch& patch, uint32_t source) {
  switch (patch.edit) {
    case PeEdit::Set: return patch.value;
    case PeEdit::Add: return old + patch.value;
    case PeEdit::SetBits: return old | patch.value;
    case PeEdit::ClearBits: return old & ~patch.value;
    case PeEdit::CopyField: return source;
  }
  return old;
}

// One patch on the bytes of `image`, whose fields describe them.
bool Apply(const PeImage& image, std::vector<uint8_t>& bytes, const PePatch& patch, std::string& error) {
  if (patch.field == "file length") {
    // Growing pads with zeros; shrinking drops bytes from the end.
    bytes.resize(Edited(static_cast<uint32_t>(bytes.size()), patch, 0));
    return true;
  }
  const auto place = FindPlace(image, patch.field);
  if (!place) {
    error = "no field \"" + patch.field + "\"";
    return false;
  }
  uint32_t source = 0;
  if (patch.edit == PeEdit::CopyField) {
    const auto value = FieldValue(image, patch.source);
    if (!value) {
      error = "no field \"" + patch.source + "\"";
      return false;
    }
    source = *value;
  }
  return WriteLe(bytes, place->offset, Edited(Read(bytes, *place), patch, source), place->size);
}

}  // namespace

std::optional<PeImage> Patched(const PeImage& image, const std::vector<PePatch>& patches, std::string& error) {
  PeImage copy = image;
  for (const PePatch& patch : patches) {
    std::vector<uint8_t> bytes = copy.bytes;
    // Asked before the edit, while the stored sum and the bytes still belong together. A checksum
    // that was already wrong is left alone, and so is one the patch sets itself.
    const bool ownCheckSum = copy.checkSum == ComputeCheckSum(copy);
    if (!Apply(copy, bytes, patch, error)) return std::nullopt;
    if (ownCheckSum && patch.field != "checksum") {
      // As a linker writes it: a checksum that was right stays right.
      PeImage patched = copy;
      patched.bytes = bytes;
      WriteLe(bytes, copy.checkSumOffset, ComputeCheckSum(patched), 4);
    }
    auto reread = ParsePeImage(std::move(bytes), error);
    if (!reread) {
      error = patch.field + ": the copy does not read: " + error;
      return std::nullopt;
    }
    copy = std::move(*reread);
  }
  return copy;
}

std::optional<uint32_t> FieldValue(const PeImage& image, const std::string& field) {
  const auto place = FindPlace(image, field);
  if (!place) return std::nullopt;
  return Read(image.bytes, *place);
}

// The texts must match the prefixes in FindPlace, and the 0x from Hex is what makes strtoul read
// the digits as hexadecimal.
std::string WordAt(uint32_t rva) { return "word at rva " + Hex(rva); }
std::string ByteAt(uint32_t rva) { return "byte at rva " + Hex(rva); }

}  // namespace testsupport
