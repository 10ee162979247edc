#include "mapped_image.h"

#include <cstddef>
#include <cstring>

namespace testsupport {
namespace {

// The PE32 layout the reads below rely on, as winnt.h declares it.
static_assert(sizeof(IMAGE_DOS_HEADER) == 64 && offsetof(IMAGE_DOS_HEADER, e_lfanew) == 0x3C);
static_assert(sizeof(IMAGE_NT_HEADERS32) == 248);
static_assert(offsetof(IMAGE_NT_HEADERS32, OptionalHeader) == 24);
static_assert(sizeof(IMAGE_SECTION_HEADER) == 40);
static_assert(sizeof(IMAGE_EXPORT_DIRECTORY) == 40);
static_assert(sizeof(IMAGE_BASE_RELOCATION) == 8);

// A mapping starts with at least one page, the one that holds the headers.
constexpr uint32_t kHeaderPage = 0x1000;

}  // namespace

MappedImage::MappedImage(const void* base) : base_(static_cast<const uint8_t*>(base)) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base_);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) {
    error_ = "no MZ signature";
    return;
  }
  const uint32_t ntAt = static_cast<uint32_t>(dos->e_lfanew);
  if (ntAt > kHeaderPage - sizeof(IMAGE_NT_HEADERS32)) {
    error_ = "PE headers lie past the header page";
    return;
  }
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base_ + ntAt);
  if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    error_ = "not a PE32 image";
    return;
  }
  const uint32_t sectionTable =
      ntAt + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader;
  const uint32_t headersEnd = sectionTable + nt->FileHeader.NumberOfSections * sizeof(IMAGE_SECTION_HEADER);
  if (nt->OptionalHeader.SizeOfImage < nt->OptionalHeader.SizeOfHeaders ||
      nt->OptionalHeader.SizeOfHeaders < headersEnd) {
    error_ = "section table past the headers, or headers past SizeOfImage";
    return;
  }
  headers_ = nt;
  for (const IMAGE_SECTION_HEADER& section : Sections()) {
    if (!Fits(section.VirtualAddress, section.Misc.VirtualSize, 1)) {
      const auto* name = reinterpret_cast<const char*>(section.Name);
      error_ = "section " + std::string(name, strnlen(name, IMAGE_SIZEOF_SHORT_NAME)) + " lies past SizeOfImage";
      return;
    }
  }
}

std::vector<IMAGE_SECTION_HEADER> MappedImage::Sections() const {
  if (headers_ == nullptr) return {};
  const auto* first = IMAGE_FIRST_SECTION(headers_);
  return {first, first + headers_->FileHeader.NumberOfSections};
}

// The sum is taken in 64 bits, so a large rva or count cannot wrap round to a small end. A count
// of 0 passes for an rva up to and including SizeOfImage.
bool MappedImage::Fits(uint32_t rva, uint32_t size, uint32_t count) const {
  const uint64_t end = uint64_t{rva} + uint64_t{size} * count;
  return headers_ != nullptr && end <= sizeOfImage();
}

std::optional<std::string> MappedImage::StringAt(uint32_t rva) const {
  for (uint32_t at = rva; at < sizeOfImage(); ++at)
    if (base_[at] == 0) return std::string(reinterpret_cast<const char*>(base_ + rva), at - rva);
  return std::nullopt;
}

const IMAGE_DATA_DIRECTORY* MappedImage::Directory(uint32_t index) const {
  // headers_ is dereferenced without a test, so callers make sure of ok() first. A directory of
  // size 0 counts as absent.
  if (index >= headers_->OptionalHeader.NumberOfRvaAndSizes) return nullptr;
  const IMAGE_DATA_DIRECTORY& directory = headers_->OptionalHeader.DataDirectory[index];
  return directory.Size != 0 && Fits(directory.VirtualAddress, directory.Size, 1) ? &directory : nullptr;
}

std::optional<uint32_t> MappedImage::ExportEntryRva(const std::string& name, std::string& error) const {
  const IMAGE_DATA_DIRECTORY* directory = ok() ? Directory(IMAGE_DIRECTORY_ENTRY_EXPORT) : nullptr;
  const auto* exports = directory ? At<IMAGE_EXPORT_DIRECTORY>(directory->VirtualAddress) : nullptr;
  if (exports == nullptr) {
    error = ok() ? "no export directory inside the image" : error_;
    return std::nullopt;
  }
  const auto* names = At<DWORD>(exports->AddressOfNames, exports->NumberOfNames);
  const auto* ordinals = At<WORD>(exports->AddressOfNameOrdinals, exports->NumberOfNames);
  if (names == nullptr || ordinals == nullptr ||
      At<DWORD>(exports->AddressOfFunctions, exports->NumberOfFunctions) == nullptr) {
    error = "export tables past SizeOfImage";
    return std::nullopt;
  }
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    const auto found = StringAt(names[i]);
    if (!found) {
      error = "export name " + std::to_string(i) + " runs past SizeOfImage";
      return std::nullopt;
    }
    if (*found != name) continue;
    // ordinals[i] is a plain index into the function table, without the export directory's Base
    // added. With the table at 0x3028 and index 2 the result is 0x3028 + 2 * 4 = 0x3030.
    if (ordinals[i] >= exports->NumberOfFunctions) {
      error = "export " + name + ": ordinal index past the function table";
      return std::nullopt;
    }
    return exports->AddressOfFunctions + uint32_t{ordinals[i]} * sizeof(DWORD);
  }
  error = "no export named " + name;
  return std::nullopt;
}

std::optional<std::vector<uint32_t>> MappedImage::RelocationSites(std::string& error) const {
  std::vector<uint32_t> sites;
  if (!ok()) {
    error = error_;
    return std::nullopt;
  }
  const IMAGE_DATA_DIRECTORY* directory = Directory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
  if (directory == nullptr) {
    error = "no relocation directory inside the image";
    return std::nullopt;
  }
  const uint32_t end = directory->VirtualAddress + directory->Size;
  for (uint32_t at = directory->VirtualAddress; at < end;) {
    const auto* block = At<IMAGE_BASE_RELOCATION>(at);
    // A size of at least 8 keeps the subtraction below from wrapping and moves the loop forward.
    // The bound against end - at keeps the entries inside the directory, so the second At() needs
    // no null test.
    if (block == nullptr || block->SizeOfBlock < sizeof *block || block->SizeOfBlock > end - at) {
      error = "relocation block cut off at rva " + std::to_string(at);
      return std::nullopt;
    }
    const uint32_t count = (block->SizeOfBlock - sizeof *block) / sizeof(WORD);
    const auto* entries = At<WORD>(at + sizeof *block, count);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t type = entries[i] >> 12;
      if (type == IMAGE_REL_BASED_ABSOLUTE) continue;
      if (type != IMAGE_REL_BASED_HIGHLOW) {
        error = "relocation of type " + std::to_string(type);
        return std::nullopt;
      }
      sites.push_back(block->VirtualAddress + (entries[i] & 0x0FFF));
    }
    at += block->SizeOfBlock;
  }
  return sites;
}

}  // namespace testsupport
