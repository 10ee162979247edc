// The deliverables as the loader and binary analysers see them: the
// hardening flags read from each file, and each program relocated to
// another base by the system loader.
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "little_endian.h"
#include "message_box.h"
#include "pe_image.h"
#include "temp_folder.h"
#include "test_paths.h"

namespace {

using testsupport::DeliverablePath;
using testsupport::PeImage;

constexpr uint32_t kProgramBase = 0x400000;

struct Deliverable {
  const char* file;
  uint32_t preferredBase;
};

const Deliverable kDeliverables[] = {
    {"calvex.dll", 0x10000000},
    {"arithprobe.exe", kProgramBase},
    {"childgreeter.exe", kProgramBase},
};

PeImage Read(const std::string& file) {
  std::string error;
  auto image = testsupport::ReadPeImage(DeliverablePath(file), error);
  EXPECT_TRUE(image) << file << ": " << error;
  return image ? *image : PeImage{};
}

bool Executable(const testsupport::PeSection& section) {
  return section.characteristics & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE);
}

TEST(HardenedImages, EachIsRelocatableNoExecuteAndDeclaresNoExceptionHandlers) {
  for (const Deliverable& d : kDeliverables) {
    const PeImage image = Read(d.file);
    EXPECT_EQ(image.imageBase, d.preferredBase) << d.file;
    EXPECT_TRUE(image.dllCharacteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE) << d.file;
    EXPECT_TRUE(image.dllCharacteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT) << d.file;
    EXPECT_TRUE(image.dllCharacteristics & IMAGE_DLLCHARACTERISTICS_NO_SEH) << d.file;
    EXPECT_FALSE(image.characteristics & IMAGE_FILE_RELOCS_STRIPPED) << d.file;
    std::string error;
    const auto relocations = testsupport::ReadRelocations(image, error);
    ASSERT_TRUE(relocations) << d.file << ": " << error;
    EXPECT_FALSE(relocations->empty()) << d.file << " keeps no relocations";
    // A load configuration is where a 32-bit image keeps its safe-handler table.
    EXPECT_EQ(image.loadConfigSize, 0u) << d.file;
  }
}

TEST(HardenedImages, NoSectionIsWritableAndExecutableOrSharedAndWritable) {
  for (const Deliverable& d : kDeliverables) {
    const PeImage image = Read(d.file);
    ASSERT_FALSE(image.sections.empty()) << d.file;
    for (const testsupport::PeSection& section : image.sections) {
      const bool writable = section.characteristics & IMAGE_SCN_MEM_WRITE;
      EXPECT_FALSE(writable && Executable(section)) << d.file << " " << section.name << " is writable and executable";
      EXPECT_FALSE(writable && (section.characteristics & IMAGE_SCN_MEM_SHARED))
          << d.file << " " << section.name << " is shared and writable";
    }
  }
}

TEST(HardenedImages, ImportTablesLieOutsideExecutableSections) {
  for (const Deliverable& d : kDeliverables) {
    const PeImage image = Read(d.file);
    const struct {
      const char* name;
      uint32_t rva;
    } tables[] = {{"import directory", image.importRva}, {"import address table", image.iatRva}};
    for (const auto& table : tables) {
      const testsupport::PeSection* section = testsupport::SectionAt(image, table.rva);
      ASSERT_NE(section, nullptr) << d.file << ": " << table.name << " in no section";
      EXPECT_FALSE(Executable(*section)) << d.file << ": " << table.name << " in executable " << section->name;
    }
  }
}

// A copy of `file` in the temporary folder, marked as a library: Wine 8.0
// applies an executable's relocations only when it is a process's main
// image, a library's wherever it is mapped. The sections stay as built.
std::string CopyMarkedAsLibrary(const PeImage& image, const char* file) {
  std::vector<uint8_t> bytes = image.bytes;
  if (bytes.size() < 0x40) return "";
  const size_t characteristicsAt = harness::ReadLe32(&bytes[0x3C]) + 4 + offsetof(IMAGE_FILE_HEADER, Characteristics);
  if (characteristicsAt + 2 > bytes.size()) return "";
  bytes[characteristicsAt + 1] |= IMAGE_FILE_DLL >> 8;
  const std::string copy = harness::FreshTempFolder("hardened-images") + "\\relocated_" + file;
  HANDLE out = CreateFileA(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  CloseHandle(out);
  return copy;
}

// Every byte of every relocation site.
std::set<uint32_t> SiteBytes(const std::vector<uint32_t>& sites) {
  std::set<uint32_t> bytes;
  for (uint32_t site : sites)
    for (uint32_t i = 0; i < 4; ++i) bytes.insert(site + i);
  return bytes;
}

// The spans that hold RVAs, not addresses: the import structures, read
// through their own tables, and the relocation table.
std::vector<testsupport::PeRange> RvaSpans(const PeImage& image, std::string& error) {
  std::vector<testsupport::PeRange> spans;
  if (!testsupport::ReadImports(image, error, &spans)) return {};
  spans.push_back({image.relocRva, image.relocSize});
  return spans;
}

bool Inside(const std::vector<testsupport::PeRange>& spans, uint32_t rva) {
  for (const testsupport::PeRange& span : spans)
    if (rva >= span.rva && rva - span.rva < span.size) return true;
  return false;
}

// An address the code or data can mean: inside a section's contents, or
// just past its end (an end pointer). The padding that fills a section's
// last page holds nothing to point at; words of code that happen to read as
// such an address (clang 19 wrote `83 7c 24 40 00`, whose bytes from the
// second on read 0x0040247C, in the padding after the probe's 16-byte
// .rdata) are no address.
bool PointsIntoSectionContents(const PeImage& image, uint32_t value) {
  if (value < image.imageBase) return false;
  const uint32_t rva = value - image.imageBase;
  for (const testsupport::PeSection& section : image.sections) {
    if (rva >= section.virtualAddress && rva - section.virtualAddress <= section.virtualSize) return true;
  }
  return false;
}

// The RVAs of the 32-bit values, outside every relocation site, that point
// into the image's sections at its preferred base: absolute addresses the loader
// cannot move. Only where an address can stand is read: in code at every
// byte (an instruction's operand may start anywhere), elsewhere at each
// 4-byte aligned word (the i386 ABI aligns every pointer to 4, and each
// section starts page-aligned).
std::vector<uint32_t> UnrelocatedAddresses(const PeImage& image, const std::set<uint32_t>& siteBytes,
                                           const std::vector<testsupport::PeRange>& rvaSpans) {
  std::vector<uint32_t> found;
  for (const testsupport::PeSection& section : image.sections) {
    const uint32_t length = std::min(section.rawSize, section.virtualSize);
    const uint32_t step = Executable(section) ? 1 : 4;
    for (uint32_t i = 0; i + 4 <= length; i += step) {
      const uint32_t rva = section.virtualAddress + i;
      bool clear = true;
      for (uint32_t k = 0; k < 4 && clear; ++k) clear = !siteBytes.count(rva + k) && !Inside(rvaSpans, rva + k);
      if (!clear) continue;
      const uint32_t value = harness::ReadLe32(&image.bytes[section.rawOffset + i]);
      if (PointsIntoSectionContents(image, value)) found.push_back(rva);
    }
  }
  return found;
}

// Each relocation left out of the table, the scan above must name its
// site: otherwise a missing relocation would pass unseen.
TEST(HardenedImages, TheAddressScanFindsEachRelocationLeftOut) {
  for (const char* file : {"arithprobe.exe", "childgreeter.exe"}) {
    const PeImage image = Read(file);
    std::string error;
    const auto relocations = testsupport::ReadRelocations(image, error);
    ASSERT_TRUE(relocations) << file << ": " << error;
    const auto spans = RvaSpans(image, error);
    ASSERT_FALSE(spans.empty()) << file << ": " << error;
    ASSERT_FALSE(relocations->empty()) << file;
    for (size_t left = 0; left < relocations->size(); ++left) {
      std::vector<uint32_t> kept = *relocations;
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(left));
      const std::vector<uint32_t> found = UnrelocatedAddresses(image, SiteBytes(kept), spans);
      const uint32_t site = (*relocations)[left];
      EXPECT_TRUE(std::find(found.begin(), found.end(), site) != found.end())
          << file << ": relocation at rva " << std::hex << site << " left out, and the scan did not notice";
    }
  }
}

// The system loader maps each program as an image beside this test
// program, which holds the programs' preferred base, and so must apply the
// program's relocations (neither its imports nor its entry are run). The
// file's bytes are the image at its preferred base; mapped at another base
// the two may differ only at relocation sites, by exactly the difference
// of the bases, and every relocated address must point into the image. No
// address into the image at its preferred base may stand outside a
// relocation site.
TEST(HardenedImages, ProgramsAreRelocatedCompletelyAwayFromTheirPreferredBase) {
  // Keep the programs' base taken even where this program itself was moved.
  VirtualAlloc(reinterpret_cast<void*>(kProgramBase), 0x10000, MEM_RESERVE, PAGE_NOACCESS);
  for (const char* file : {"arithprobe.exe", "childgreeter.exe"}) {
    const PeImage image = Read(file);
    std::string error;
    const auto relocations = testsupport::ReadRelocations(image, error);
    ASSERT_TRUE(relocations) << file << ": " << error;
    const auto spans = RvaSpans(image, error);
    ASSERT_FALSE(spans.empty()) << file << ": " << error;
    const std::string copy = CopyMarkedAsLibrary(image, file);
    ASSERT_FALSE(copy.empty()) << file << ": no PE header to mark";
    HMODULE module = LoadLibraryExA(copy.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(module, nullptr) << file << ": error " << GetLastError();
    const auto* mapped = reinterpret_cast<const uint8_t*>(module);
    const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(module));
    const uint32_t delta = base - image.imageBase;
    EXPECT_NE(base, image.imageBase) << file << " was not moved";

    for (uint32_t site : *relocations) {
      ASSERT_LE(site + 4, image.sizeOfImage) << file;
      const testsupport::PeSection* section = testsupport::SectionAt(image, site);
      ASSERT_NE(section, nullptr) << file << ": relocation at " << std::hex << site << " in no section";
      ASSERT_LE(site - section->virtualAddress + 4, section->rawSize)
          << file << ": relocation at " << std::hex << site << " outside the section's file bytes";
      const uint32_t atPreferred = harness::ReadLe32(&image.bytes[section->rawOffset + (site - section->virtualAddress)]);
      const uint32_t moved = harness::ReadLe32(mapped + site);
      EXPECT_EQ(moved, atPreferred + delta) << file << ": relocation at rva " << std::hex << site;
      EXPECT_TRUE(moved >= base && moved - base < image.sizeOfImage)
          << file << ": relocated address " << std::hex << moved << " at rva " << site << " outside the image";
    }

    const std::set<uint32_t> siteBytes = SiteBytes(*relocations);
    for (const testsupport::PeSection& section : image.sections) {
      const uint32_t length = std::min(section.rawSize, section.virtualSize);
      for (uint32_t i = 0; i < length; ++i) {
        const uint32_t rva = section.virtualAddress + i;
        if (siteBytes.count(rva)) continue;
        EXPECT_EQ(mapped[rva], image.bytes[section.rawOffset + i])
            << file << ": byte at rva " << std::hex << rva << " changed by the move";
      }
    }
    for (uint32_t rva : UnrelocatedAddresses(image, siteBytes, spans))
      ADD_FAILURE() << file << ": absolute address at rva " << std::hex << rva << " has no relocation";
    FreeLibrary(module);
    DeleteFileA(copy.c_str());
  }
}

// A copy of a program rebased, as a rebasing tool would, through its
// relocation table alone: every relocation site and the header's base moved
// to another base. If the table missed an absolute address into the image,
// the copy would use the old place and fail. (Wine 8.0 gives up on a main
// image whose base is taken instead of relocating it, so the copy is not
// put where it cannot go: the loader-applied move is checked above.)
constexpr uint32_t kOtherBase = 0x01000000;

std::string RebasedCopy(const PeImage& image, const std::vector<uint32_t>& relocations, const std::string& folder,
                        const char* file) {
  std::vector<uint8_t> bytes = image.bytes;
  const uint32_t delta = kOtherBase - image.imageBase;
  for (uint32_t site : relocations) {
    const testsupport::PeSection* section = testsupport::SectionAt(image, site);
    if (section == nullptr || site - section->virtualAddress + 4 > section->rawSize) return "";
    uint8_t* at = &bytes[section->rawOffset + (site - section->virtualAddress)];
    const uint32_t value = harness::ReadLe32(at) + delta;
    for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(value >> (8 * k));
  }
  if (bytes.size() < 0x40) return "";
  const size_t baseAt = harness::ReadLe32(&bytes[0x3C]) + 4 + sizeof(IMAGE_FILE_HEADER) +
                        offsetof(IMAGE_OPTIONAL_HEADER32, ImageBase);
  if (baseAt + 4 > bytes.size()) return "";
  for (int k = 0; k < 4; ++k) bytes[baseAt + k] = static_cast<uint8_t>(kOtherBase >> (8 * k));
  const std::string copy = folder + "\\" + file;
  HANDLE out = CreateFileA(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  const bool ok = WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(out);
  return ok ? copy : "";
}

std::string RebasedProgram(const char* file, const std::string& folder) {
  const PeImage image = Read(file);
  std::string error;
  const auto relocations = testsupport::ReadRelocations(image, error);
  EXPECT_TRUE(relocations) << file << ": " << error;
  return relocations ? RebasedCopy(image, *relocations, folder, file) : "";
}

TEST(HardenedImages, TheProbeRunsRebased) {
  const std::string folder = harness::FreshTempFolder("rebased-probe");
  const std::string probe = RebasedProgram("arithprobe.exe", folder);
  ASSERT_FALSE(probe.empty());
  ASSERT_TRUE(CopyFileA(DeliverablePath("calvex.dll").c_str(), (folder + "\\calvex.dll").c_str(), FALSE));
  harness::Pipe output = harness::MakePipe(harness::ChildEnd::Write);
  harness::ChildStart start;
  start.commandLine = harness::CommandLine(probe);
  start.useStdHandles = true;
  start.stdOutput = output.write;
  harness::Child child(start);
  harness::CloseHandleOnce(output.write);
  ASSERT_TRUE(child.started()) << child.error();
  ASSERT_TRUE(child.WaitForExit());
  EXPECT_EQ(child.ExitCode(), 0u);
  EXPECT_EQ(harness::ReadAll(output.read, 1000), " 1\r\n 12\r\n");
  harness::CloseHandleOnce(output.read);
}

TEST(HardenedImages, TheGreeterRunsRebased) {
  const std::string greeter = RebasedProgram("childgreeter.exe", harness::FreshTempFolder("rebased-greeter"));
  ASSERT_FALSE(greeter.empty());
  harness::PipedChild piped(harness::CommandLine(greeter));
  harness::Child& child = piped.process();
  ASSERT_TRUE(child.started()) << child.error();
  const std::string message = "moved";
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(piped.toChild(), message.data(), static_cast<DWORD>(message.size()), &written, nullptr));

  const auto box = harness::WaitForMessageBox(child.id(), child.handle(), harness::kChildTimeoutMs);
  ASSERT_TRUE(box) << "no box";
  // While the box is up: where the loader put the program's image.
  HMODULE main = nullptr;
  DWORD needed = 0;
  ASSERT_TRUE(EnumProcessModules(child.handle(), &main, sizeof main, &needed)) << GetLastError();
  EXPECT_NE(reinterpret_cast<uintptr_t>(main), kProgramBase) << "the program ran at its original base";
  EXPECT_EQ(box->text, message);
  harness::PressOk(*box);
  ASSERT_TRUE(child.WaitForExit());
  EXPECT_EQ(harness::ReadAll(piped.fromChild(), 1000), std::string("Greetings from Child Process\0", 29));
}

}  // namespace
