// Reads a module as the loader mapped it (the base GetModuleHandle or
// LoadLibrary gives) through winnt.h's own structures. Every read is
// bounds-checked against the image's SizeOfImage: a malformed image gives
// an error, never a read outside the mapping. Files are read on the host
// (checks/), never here.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class MappedImage {
 public:
  // Reads the headers at `base`; error() says what did not fit.
  explicit MappedImage(const void* base);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const uint8_t* base() const { return base_; }
  const IMAGE_NT_HEADERS32& headers() const { return *headers_; }
  uint32_t sizeOfImage() const { return headers_ ? headers_->OptionalHeader.SizeOfImage : 0; }
  // The section table, in header order.
  std::vector<IMAGE_SECTION_HEADER> Sections() const;

  // `count` objects of type T at `rva`, or nullptr where they do not lie
  // wholly inside the image.
  template <typename T>
  const T* At(uint32_t rva, uint32_t count = 1) const {
    return Fits(rva, sizeof(T), count) ? reinterpret_cast<const T*>(base_ + rva) : nullptr;
  }

  // The RVA of the export-table entry (an IMAGE_EXPORT_DIRECTORY
  // AddressOfFunctions slot) that the exported `name` resolves through.
  std::optional<uint32_t> ExportEntryRva(const std::string& name, std::string& error) const;
  // The RVAs of the 32-bit words the base relocations adjust (HIGHLOW
  // entries); padding entries are skipped, any other type is an error.
  std::optional<std::vector<uint32_t>> RelocationSites(std::string& error) const;

 private:
  bool Fits(uint32_t rva, uint32_t size, uint32_t count) const;
  // A NUL-terminated string at `rva`, if it ends inside the image.
  std::optional<std::string> StringAt(uint32_t rva) const;
  const IMAGE_DATA_DIRECTORY* Directory(uint32_t index) const;

  const uint8_t* base_;
  const IMAGE_NT_HEADERS32* headers_ = nullptr;
  std::string error_;
};

}  // namespace testsupport
