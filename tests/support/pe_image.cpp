/*
 * Turns the bytes of a PE32 image into a PeImage and decodes its exports, imports and relocations
 * from that copy. The entry points gather the bytes and ReadHeaders fills in the rest; for a
 * mapped module it rewrites the section offsets, so that the later readers find data the same way
 * in both layouts. Those readers take an RVA from a directory, turn it into an offset into
 * image.bytes with RvaToOffset, and read through Reader. Named header fields are also recorded
 * with their place, and a failure comes back as an empty result with the reason in error.
 */
#include "pe_image.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <utility>

#include "little_endian.h"

namespace testsupport {
namespace {

// A cursor over the file's bytes; every read checks the bounds.
class Reader {
 public:
  // Only a reference is kept, so the vector must outlive the reader, and Fits follows the vector's
  // current size.
  explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  bool U16(uint32_t offset, uint16_t& value) const {
    if (!Fits(offset, 2)) return false;
    value = harness::ReadLe16(&bytes_[offset]);
    return true;
  }
  bool U32(uint32_t offset, uint32_t& value) const {
    if (!Fits(offset, 4)) return false;
    value = harness::ReadLe32(&bytes_[offset]);
    return true;
  }
  bool CString(uint32_t offset, std::string& value) const {
    value.clear();
    for (uint32_t i = offset; i < bytes_.size(); ++i) {
      if (bytes_[i] == 0) return true;
      value.push_back(static_cast<char>(bytes_[i]));
    }
    return false;
  }
  // The offset is compared first and the size by subtraction, so offset + size is never formed and
  // cannot overflow.
  bool Fits(uint32_t offset, uint32_t size) const {
    return offset <= bytes_.size() && bytes_.size() - offset >= size;
  }

 private:
  const std::vector<uint8_t>& bytes_;
};

// Only bytes backed by raw data translate: an RVA in a section's zero-filled tail gives false.
// With a section at RVA 0x2000 and raw offset 0x600, RVA 0x2010 becomes 0x610. The answer covers
// the first byte alone, so callers check the length of what they read there.
bool RvaToOffset(const PeImage& image, uint32_t rva, uint32_t& offset) {
  for (const PeSection& section : image.sections) {
    if (rva >= section.virtualAddress && rva - section.virtualAddress < section.rawSize) {
      offset = section.rawOffset + (rva - section.virtualAddress);
      return true;
    }
  }
  return false;
}

// How the bytes lie: as in the file, or as mapped, each section at its RVA
// (to be copied up to SizeOfImage once the headers are read).
enum class Layout { File, Mapped };

bool ReadHeaders(PeImage& image, Layout layout, std::string& error);

}  // namespace

std::optional<PeImage> ReadPeImage(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open " + path;
    return std::nullopt;
  }
  return ParsePeImage(std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()),
                      error);
}

std::optional<PeImage> ParsePeImage(std::vector<uint8_t> bytes, std::string& error) {
  PeImage image;
  image.bytes = std::move(bytes);
  if (!ReadHeaders(image, Layout::File, error)) return std::nullopt;
  return image;
}

std::optional<PeImage> ReadMappedImage(const void* base, std::string& error) {
  // A mapped image starts with the page of its headers.
  constexpr size_t kHeaderPage = 0x1000;
  const auto* start = static_cast<const uint8_t*>(base);
  PeImage image;
  // SizeOfImage is known only after the headers are read, so the first page is copied and parsed,
  // then the whole image replaces it. Both copies start at the same base, which keeps the recorded
  // field offsets valid. Headers that reach past the first 0x1000 bytes are reported as cut off.
  image.bytes.assign(start, start + kHeaderPage);
  if (!ReadHeaders(image, Layout::Mapped, error)) return std::nullopt;
  image.bytes.assign(start, start + std::max<size_t>(image.sizeOfImage, kHeaderPage));
  return image;
}

namespace {

// Where the header fields lie, as windows.h lays out its structures.
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kSectionHeaderSize = 40;
static_assert(sizeof(IMAGE_FILE_HEADER) == kFileHeaderSize);
static_assert(sizeof(IMAGE_SECTION_HEADER) == kSectionHeaderSize);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) == 96);
static_assert(sizeof(IMAGE_DATA_DIRECTORY) == 8);

// The data directories the tests read: index, name, where the image keeps
// them.
constexpr struct {
  uint32_t index;
  const char* name;
  uint32_t PeImage::*rva;
  uint32_t PeImage::*size;
} kDirectories[] = {
    {IMAGE_DIRECTORY_ENTRY_EXPORT, "export", &PeImage::exportRva, &PeImage::exportSize},
    {IMAGE_DIRECTORY_ENTRY_IMPORT, "import", &PeImage::importRva, &PeImage::importSize},
    {IMAGE_DIRECTORY_ENTRY_BASERELOC, "base relocation", &PeImage::relocRva, &PeImage::relocSize},
    {IMAGE_DIRECTORY_ENTRY_DEBUG, "debug", &PeImage::debugRva, &PeImage::debugSize},
    {IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG, "load config", &PeImage::loadConfigRva, &PeImage::loadConfigSize},
    {IMAGE_DIRECTORY_ENTRY_IAT, "import address table", &PeImage::iatRva, &PeImage::iatSize},
};

// Reads header fields and records each by name in the image.
class FieldReader {
 public:
  explicit FieldReader(PeImage& image) : image_(image), reader_(image.bytes) {}
  bool Read(const std::string& name, uint32_t offset, uint16_t& value) {
    return Record(name, offset, 2) && reader_.U16(offset, value);
  }
  bool Read(const std::string& name, uint32_t offset, uint32_t& value) {
    return Record(name, offset, 4) && reader_.U32(offset, value);
  }

 private:
  // The place is recorded only once the bytes are known to exist, so an entry in fields lies
  // within the bytes it was read from. Names are not checked for repeats: two sections of one name
  // give repeated entries.
  bool Record(const std::string& name, uint32_t offset, uint32_t size) {
    if (!reader_.Fits(offset, size)) return false;
    image_.fields.push_back({name, offset, size});
    return true;
  }
  PeImage& image_;
  Reader reader_;
};

bool ReadHeaders(PeImage& image, Layout layout, std::string& error) {
  Reader reader(image.bytes);
  FieldReader field(image);

  uint16_t mz = 0;
  uint32_t peOffset = 0, signature = 0;
  if (!reader.U16(0, mz) || mz != 0x5A4D || !reader.U32(0x3C, peOffset) || !reader.U32(peOffset, signature) ||
      signature != 0x4550) {
    error = "no PE signature";
    return false;
  }
  const uint32_t fileHeader = peOffset + 4;
  image.characteristicsOffset = fileHeader + offsetof(IMAGE_FILE_HEADER, Characteristics);
  uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
  if (!field.Read("machine", fileHeader + offsetof(IMAGE_FILE_HEADER, Machine), image.machine) ||
      !field.Read("section count", fileHeader + offsetof(IMAGE_FILE_HEADER, NumberOfSections), sectionCount) ||
      !field.Read("time stamp", fileHeader + offsetof(IMAGE_FILE_HEADER, TimeDateStamp), image.fileTimeDateStamp) ||
      !field.Read("optional header size", fileHeader + offsetof(IMAGE_FILE_HEADER, SizeOfOptionalHeader),
                  optionalSize) ||
      !field.Read("file characteristics", image.characteristicsOffset, image.characteristics)) {
    error = "file header cut off";
    return false;
  }
  const uint32_t optional = fileHeader + kFileHeaderSize;
  image.imageBaseOffset = optional + offsetof(IMAGE_OPTIONAL_HEADER32, ImageBase);
  image.checkSumOffset = optional + offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum);
  uint32_t directoryCount = 0;
  // Tested before the recorded read so that a 64-bit image gets its own message. If the magic
  // cannot be read at all, the next condition fails and reports the header as cut off.
  if (reader.U16(optional, magic) && magic == 0x20B) {
    error = "a PE32+ (64-bit) image, not PE32";
    return false;
  }
  if (!field.Read("magic", optional + offsetof(IMAGE_OPTIONAL_HEADER32, Magic), magic) || magic != 0x10B ||
      !field.Read("entry point", optional + offsetof(IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint),
                  image.entryPointRva) ||
      !field.Read("image base", image.imageBaseOffset, image.imageBase) ||
      !field.Read("image size", optional + offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfImage), image.sizeOfImage) ||
      !field.Read("checksum", image.checkSumOffset, image.checkSum) ||
      !field.Read("subsystem", optional + offsetof(IMAGE_OPTIONAL_HEADER32, Subsystem), image.subsystem) ||
      !field.Read("dll characteristics", optional + offsetof(IMAGE_OPTIONAL_HEADER32, DllCharacteristics),
                  image.dllCharacteristics) ||
      !field.Read("directory count", optional + offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes),
                  directoryCount)) {
    error = "optional header cut off or not PE32";
    return false;
  }
  // The limit of 16 comes first, so the product stays small. Sixteen directories need 96 + 16 * 8
  // = 224 bytes of optional header.
  if (directoryCount > 16 || 96 + directoryCount * 8 > optionalSize) {
    error = std::to_string(directoryCount) + " data directories do not fit the optional header";
    return false;
  }
  for (const auto& directory : kDirectories) {
    const std::string name = std::string("directory ") + directory.name;
    const uint32_t at =
        optional + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) + directory.index * sizeof(IMAGE_DATA_DIRECTORY);
    // A directory beyond the stored count is skipped and keeps RVA and size 0, which the readers
    // below take as absent.
    if (directory.index < directoryCount && (!field.Read(name + " rva", at, image.*directory.rva) ||
                                             !field.Read(name + " size", at + 4, image.*directory.size))) {
      error = "data directories cut off";
      return false;
    }
  }
  const uint32_t sectionTable = optional + optionalSize;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint32_t at = sectionTable + i * kSectionHeaderSize;
    PeSection section;
    if (!reader.Fits(at, kSectionHeaderSize)) {
      error = "section table cut off";
      return false;
    }
    section.name.assign(reinterpret_cast<const char*>(&image.bytes[at]), 8);
    // A name that fills its 8 bytes has no terminator; a shorter one is cut at its first NUL, so
    // .text followed by three zeros becomes 5 characters long.
    section.name.resize(section.name.find('\0') == std::string::npos ? 8 : section.name.find('\0'));
    const std::string name = "section " + section.name;
    field.Read(name + " virtual size", at + offsetof(IMAGE_SECTION_HEADER, Misc.VirtualSize), section.virtualSize);
    field.Read(name + " rva", at + offsetof(IMAGE_SECTION_HEADER, VirtualAddress), section.virtualAddress);
    field.Read(name + " raw size", at + offsetof(IMAGE_SECTION_HEADER, SizeOfRawData), section.rawSize);
    field.Read(name + " raw offset", at + offsetof(IMAGE_SECTION_HEADER, PointerToRawData), section.rawOffset);
    field.Read(name + " characteristics", at + offsetof(IMAGE_SECTION_HEADER, Characteristics),
               section.characteristics);
    if (layout == Layout::Mapped) {
      // Mapped, a section spans its virtual size, zero-filled past its data.
      section.rawOffset = section.virtualAddress;
      // Either size can be the larger: raw data is padded to the file alignment, while
      // zero-initialised data counts only in the virtual size. The entries in fields still point
      // at the header's own values; only the section's copy changes.
      section.rawSize = std::max(section.virtualSize, section.rawSize);
      if (section.virtualAddress > image.sizeOfImage || image.sizeOfImage - section.virtualAddress < section.rawSize) {
        error = "section " + section.name + " lies past the end of the image";
        return false;
      }
    } else if (section.rawSize != 0 && !reader.Fits(section.rawOffset, section.rawSize)) {
      error = "section " + section.name + " lies past the end of the file";
      return false;
    }
    image.sections.push_back(section);
  }
  return true;
}

}  // namespace

std::optional<PeExports> ReadExports(const PeImage& image, std::string& error) {
  Reader reader(image.bytes);
  PeExports exports;
  exports.directoryRva = image.exportRva;
  exports.directorySize = image.exportSize;
  uint32_t at = 0, nameRva = 0, functionCount = 0, nameCount = 0, functionsRva = 0, namesRva = 0, ordinalsRva = 0;
  if (image.exportRva == 0 || !RvaToOffset(image, image.exportRva, at) || !reader.Fits(at, 40)) {
    error = "no export directory";
    return std::nullopt;
  }
  // The 40 bytes were checked above, so these reads cannot fail and their results are dropped.
  reader.U32(at, exports.characteristics);
  reader.U32(at + 4, exports.timeDateStamp);
  reader.U16(at + 8, exports.majorVersion);
  reader.U16(at + 10, exports.minorVersion);
  reader.U32(at + 12, nameRva);
  reader.U32(at + 16, exports.ordinalBase);
  reader.U32(at + 20, functionCount);
  reader.U32(at + 24, nameCount);
  reader.U32(at + 28, functionsRva);
  reader.U32(at + 32, namesRva);
  reader.U32(at + 36, ordinalsRva);
  exports.functionTableRva = functionsRva;
  uint32_t offset = 0;
  if (!RvaToOffset(image, nameRva, offset) || !reader.CString(offset, exports.dllName)) {
    error = "export name unreadable";
    return std::nullopt;
  }
  for (uint32_t i = 0; i < functionCount; ++i) {
    uint32_t rva = 0;
    // Each entry is translated on its own, so a table that runs off its section's raw data stops
    // here, and so does a count too large for the image.
    if (!RvaToOffset(image, functionsRva + i * 4, offset) || !reader.U32(offset, rva)) {
      error = "function table cut off";
      return std::nullopt;
    }
    // Empty slots with RVA 0 are kept, so that the position in functionRvas stays equal to ordinal
    // - ordinalBase.
    exports.functionRvas.push_back(rva);
  }
  for (uint32_t i = 0; i < nameCount; ++i) {
    uint32_t rva = 0;
    uint16_t ordinal = 0;
    std::string name;
    if (!RvaToOffset(image, namesRva + i * 4, offset) || !reader.U32(offset, rva) ||
        !RvaToOffset(image, rva, offset) || !reader.CString(offset, name) ||
        !RvaToOffset(image, ordinalsRva + i * 2, offset) || !reader.U16(offset, ordinal)) {
      error = "name table cut off";
      return std::nullopt;
    }
    if (ordinal >= functionCount) {
      error = "export " + name + ": ordinal index " + std::to_string(ordinal) + " lies past the function table";
      return std::nullopt;
    }
    exports.names.push_back(name);
    exports.nameOrdinals.push_back(ordinal);
  }
  return exports;
}

std::optional<std::vector<PeImport>> ReadImports(const PeImage& image, std::string& error,
                                                 std::vector<PeRange>* extents) {
  Reader reader(image.bytes);
  std::vector<PeImport> imports;
  std::vector<PeRange> spans;
  uint32_t at = 0;
  // An image without imports succeeds with an empty list and leaves extents as it was.
  if (image.importRva == 0) return imports;
  if (!RvaToOffset(image, image.importRva, at)) {
    error = "import directory outside every section";
    return std::nullopt;
  }
  // at and descriptorRva are the same position as an offset and as an RVA, so both must advance by
  // the 20 bytes of a descriptor.
  for (uint32_t descriptorRva = image.importRva;; at += 20, descriptorRva += 20) {
    uint32_t lookupRva = 0, nameRva = 0, iatRva = 0, offset = 0;
    if (!reader.U32(at, lookupRva) || !reader.U32(at + 12, nameRva) || !reader.U32(at + 16, iatRva)) {
      error = "import descriptor cut off";
      return std::nullopt;
    }
    // Recorded before the test for the end, so the closing descriptor is part of the extents.
    spans.push_back({descriptorRva, 20});
    if (nameRva == 0 && lookupRva == 0 && iatRva == 0) break;
    PeImport import;
    if (!RvaToOffset(image, nameRva, offset) || !reader.CString(offset, import.dll)) {
      error = "import DLL name unreadable";
      return std::nullopt;
    }
    spans.push_back({nameRva, static_cast<uint32_t>(import.dll.size() + 1)});
    // The lookup table names the functions; the address table holds the
    // same entries until the loader binds it.
    for (uint32_t table : {lookupRva, iatRva}) {
      // An absent lookup table is skipped, and the names then come from the address table alone.
      if (table == 0) continue;
      std::vector<std::string> names;
      uint32_t entry = table;
      for (;; entry += 4) {
        uint32_t thunk = 0;
        if (!RvaToOffset(image, entry, offset) || !reader.U32(offset, thunk)) {
          error = "import lookup table cut off";
          return std::nullopt;
        }
        if (thunk == 0) break;
        std::string name;
        // The top bit marks an import by ordinal: 0x80000011 becomes #17. Otherwise the entry is
        // the RVA of a 2-byte hint with the name behind it, hence thunk + 2.
        if (thunk & 0x80000000u) {
          name = "#" + std::to_string(thunk & 0xFFFF);
        } else if (!RvaToOffset(image, thunk + 2, offset) || !reader.CString(offset, name)) {
          error = "import name unreadable";
          return std::nullopt;
        } else {
          // Covers hint, name and NUL: ReadFile takes 2 + 8 + 1 = 11 bytes. A function listed in
          // both tables adds its span twice, so the sizes cannot simply be summed.
          spans.push_back({thunk, static_cast<uint32_t>(2 + name.size() + 1)});
        }
        names.push_back(name);
      }
      // entry stands on the closing zero, so the span includes it: two functions give 8 + 4 = 12
      // bytes.
      spans.push_back({table, entry + 4 - table});
      // Compares on the second pass, and only when a distinct lookup table came first. A match can
      // be expected only while the loader has not yet filled in the address table.
      if (table != lookupRva && lookupRva != 0 && names != import.functions) {
        error = "the address table of " + import.dll + " differs from its lookup table";
        return std::nullopt;
      }
      import.functions = names;
    }
    imports.push_back(import);
  }
  if (extents != nullptr) *extents = spans;
  return imports;
}

std::optional<std::vector<uint32_t>> ReadRelocations(const PeImage& image, std::string& error) {
  constexpr uint16_t kAbsolute = 0;  // padding to a 4-byte block end
  constexpr uint16_t kHighLow = 3;
  Reader reader(image.bytes);
  std::vector<uint32_t> sites;
  uint32_t start = 0;
  if (image.relocSize == 0) return sites;
  if (!RvaToOffset(image, image.relocRva, start) || !reader.Fits(start, image.relocSize)) {
    error = "relocation directory outside the file";
    return std::nullopt;
  }
  for (uint32_t at = start; at < start + image.relocSize;) {
    uint32_t pageRva = 0, blockSize = 0;
    // A block size below 8 could not cover its own header, and 0 would keep the loop in place.
    if (!reader.U32(at, pageRva) || !reader.U32(at + 4, blockSize) || blockSize < 8 ||
        blockSize > start + image.relocSize - at) {
      error = "relocation block cut off";
      return std::nullopt;
    }
    for (uint32_t entry = at + 8; entry + 2 <= at + blockSize; entry += 2) {
      uint16_t value = 0;
      reader.U16(entry, value);
      const uint16_t type = value >> 12;
      if (type == kAbsolute) continue;
      if (type != kHighLow) {
        error = "relocation of type " + std::to_string(type);
        return std::nullopt;
      }
      // The low 12 bits are the offset in the page: entry 0x3124 with page 0x2000 is type 3 and
      // gives 0x2124.
      sites.push_back(pageRva + (value & 0x0FFF));
    }
    at += blockSize;
  }
  return sites;
}

// Takes the larger of the two sizes, unlike RvaToOffset, so an RVA in zero-filled memory still
// finds its section: with raw size 0x200 and virtual size 0x3000, offset 0x1000 is inside. The
// result points into image.sections and is good only while that vector is unchanged.
const PeSection* SectionAt(const PeImage& image, uint32_t rva) {
  for (const PeSection& section : image.sections) {
    const uint32_t extent = section.virtualSize > section.rawSize ? section.virtualSize : section.rawSize;
    if (rva >= section.virtualAddress && rva - section.virtualAddress < extent) return &section;
  }
  return nullptr;
}

// With 0x200 raw bytes, 4 bytes at section offset 0x1FE fail since only 2 are left; a size of 0
// gives nothing. The last test covers an image whose section table and bytes no longer agree.
std::optional<uint32_t> FileOffset(const PeImage& image, uint32_t rva, uint32_t size) {
  for (const PeSection& section : image.sections) {
    if (rva >= section.virtualAddress && rva - section.virtualAddress <= section.rawSize &&
        section.rawSize - (rva - section.virtualAddress) >= size && size > 0) {
      const uint32_t offset = section.rawOffset + (rva - section.virtualAddress);
      if (Reader(image.bytes).Fits(offset, size)) return offset;
    }
  }
  return std::nullopt;
}

// nameOrdinals already leaves the ordinal base out: with the table at 0x5028 and index 3 the entry
// is at 0x5034. The first match wins.
std::optional<uint32_t> ExportEntryRva(const PeExports& exports, const std::string& name) {
  for (size_t i = 0; i < exports.names.size(); ++i)
    if (exports.names[i] == name) return exports.functionTableRva + 4u * exports.nameOrdinals[i];
  return std::nullopt;
}

uint32_t ComputeCheckSum(const PeImage& image) {
  const std::vector<uint8_t>& bytes = image.bytes;
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    if (i >= image.checkSumOffset && i < image.checkSumOffset + 4) continue;
    // An odd last byte is summed as a word with a zero high byte.
    sum += bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    // Folds the carry back in: 0xFFFF + 2 = 0x10001 becomes 0x0002.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return sum + static_cast<uint32_t>(bytes.size());
}

// Nothing is written when the value does not fit in the bytes. Higher bits that size leaves out
// are dropped: 0x12345 with size 2 stores 45 23.
bool WriteLe(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value, uint32_t size) {
  if (offset > bytes.size() || bytes.size() - offset < size) return false;
  for (uint32_t k = 0; k < size; ++k) bytes[offset + k] = static_cast<uint8_t>(value >> (8 * k));
  return true;
}

}  // namespace testsupport
