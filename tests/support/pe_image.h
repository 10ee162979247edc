// Reads the headers, exports, imports and relocations of a PE32 file, or of
// a module the loader has mapped, through bounds-checked reads: a malformed
// image gives an error, never a read past the end. The one PE reader of the
// test programs (the CMake scripts have theirs, cmake/PeFile.cmake).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct PeSection {
  std::string name;
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;
  uint32_t rawOffset = 0;
  uint32_t rawSize = 0;
  uint32_t characteristics = 0;
};

struct PeExports {
  uint32_t characteristics = 0;
  uint32_t timeDateStamp = 0;
  uint16_t majorVersion = 0;
  uint16_t minorVersion = 0;
  std::string dllName;
  uint32_t ordinalBase = 0;
  std::vector<uint32_t> functionRvas;   // by ordinal - base
  std::vector<std::string> names;       // name table order
  std::vector<uint16_t> nameOrdinals;   // index into functionRvas, per name
  uint32_t functionTableRva = 0;
  uint32_t directoryRva = 0;
  uint32_t directorySize = 0;
};

struct PeImport {
  std::string dll;
  std::vector<std::string> functions;  // by name, in table order
  bool operator==(const PeImport& other) const { return dll == other.dll && functions == other.functions; }
};

// The twelve load-time imports of every module built on the start-up frame,
// in import-table order.
inline const std::vector<PeImport> kFrameImports = {
    {"KERNEL32.dll",
     {"LoadLibraryA", "GetProcAddress", "FreeLibrary", "GetModuleHandleA", "GetCommandLineA", "GetExitCodeProcess",
      "ExitProcess", "CreateFileA", "ReadFile", "CloseHandle"}},
    {"USER32.dll", {"MessageBoxA", "MessageBoxW"}},
};

// A header field as the reader found it: its name ("dll characteristics",
// "directory import rva", "section .text characteristics") and where it
// lies in the bytes.
struct PeField {
  std::string name;
  uint32_t offset = 0;
  uint32_t size = 0;
};

// A span of the image, by RVA.
struct PeRange {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct PeImage {
  std::vector<uint8_t> bytes;
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint32_t fileTimeDateStamp = 0;
  uint32_t imageBase = 0;
  uint32_t sizeOfImage = 0;
  uint16_t subsystem = 0;
  uint16_t dllCharacteristics = 0;
  uint32_t entryPointRva = 0;
  std::vector<PeSection> sections;
  uint32_t exportRva = 0, exportSize = 0;
  uint32_t importRva = 0, importSize = 0;
  uint32_t relocRva = 0, relocSize = 0;
  uint32_t debugRva = 0, debugSize = 0;
  uint32_t loadConfigRva = 0, loadConfigSize = 0;
  uint32_t iatRva = 0, iatSize = 0;
  // Where header fields lie in the file (and in the mapped image).
  uint32_t characteristicsOffset = 0;  // the file header's Characteristics
  uint32_t imageBaseOffset = 0;        // the optional header's ImageBase
  uint32_t checkSumOffset = 0;         // the optional header's CheckSum
  uint32_t checkSum = 0;
  // Every header field read, in the order read.
  std::vector<PeField> fields;
};

// Parses the headers; the error names the first thing that did not fit.
std::optional<PeImage> ReadPeImage(const std::string& path, std::string& error);
// The same, from a file's bytes.
std::optional<PeImage> ParsePeImage(std::vector<uint8_t> bytes, std::string& error);
// A module as the loader mapped it, copied from memory: its sections lie at
// their RVAs, so each section's "file" bytes are its mapped bytes.
std::optional<PeImage> ReadMappedImage(const void* base, std::string& error);
std::optional<PeExports> ReadExports(const PeImage& image, std::string& error);
// The imports, read through the import directory. With `extents`, also the
// spans that the import structures fill: the directory with its closing
// entry, each lookup and address table with its closing zero, each hint
// with its name, each library name.
std::optional<std::vector<PeImport>> ReadImports(const PeImage& image, std::string& error,
                                                 std::vector<PeRange>* extents = nullptr);
// The RVAs of the 32-bit fields the base relocations adjust (HIGHLOW
// entries); padding entries are skipped, any other kind is an error.
std::optional<std::vector<uint32_t>> ReadRelocations(const PeImage& image, std::string& error);
// The section holding `rva`, if any.
const PeSection* SectionAt(const PeImage& image, uint32_t rva);
// Where `size` bytes at `rva` lie in the image's bytes, if they lie within
// one section's file bytes.
std::optional<uint32_t> FileOffset(const PeImage& image, uint32_t rva, uint32_t size);
// The RVA of the function-table entry through which a named export is
// found.
std::optional<uint32_t> ExportEntryRva(const PeExports& exports, const std::string& name);
// The image checksum of the file's bytes, as the loader computes it for
// drivers and critical system files: the 16-bit one's-complement sum of the
// file, its own CheckSum field left out, plus the file's length.
uint32_t ComputeCheckSum(const PeImage& image);
// Writes a little-endian value of `size` bytes (2 or 4); false where it
// does not fit.
bool WriteLe(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value, uint32_t size);

}  // namespace testsupport
