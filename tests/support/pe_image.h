// Reads the headers, exports and imports of a PE32 file through
// bounds-checked reads: a malformed file gives an error, never a read past
// the end.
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
};

// Parses the headers; the error names the first thing that did not fit.
std::optional<PeImage> ReadPeImage(const std::string& path, std::string& error);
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

}  // namespace testsupport
