// The deliverables as the system loader runs them: each program relocated
// to another base by the loader, and run rebased. The copies they load are
// made on the host from the built programs (checks/program_copies.py) and
// lie among the fixtures; what the files themselves must hold (hardening,
// the relocation table proved against a second link) is checked on the
// host (checks/). The reader of mapped images that these tests use is
// checked here too, on copies of a mapped library broken one way each.
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "little_endian.h"
#include "mapped_image.h"
#include "message_box.h"
#include "temp_folder.h"
#include "test_paths.h"

namespace {

using testsupport::DeliverablePath;
using testsupport::FixturePath;

// Where the build puts both programs (the host's checks hold it).
constexpr uint32_t kProgramBase = 0x400000;

// The whole of a file, as the loader reads it.
std::vector<uint8_t> FileBytes(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  std::vector<uint8_t> bytes(file == INVALID_HANDLE_VALUE ? 0 : GetFileSize(file, nullptr));
  DWORD read = 0;
  if (!bytes.empty() &&
      (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size()))
    bytes.clear();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return bytes;
}

// The section whose file bytes hold `size` bytes at `rva`, as its header
// places them: mapped at VirtualAddress, read from PointerToRawData, for
// as long as both its file bytes and its mapped extent last.
const IMAGE_SECTION_HEADER* HoldingSection(const std::vector<IMAGE_SECTION_HEADER>& sections, uint32_t rva,
                                           uint32_t size) {
  for (const IMAGE_SECTION_HEADER& section : sections) {
    const uint32_t length = std::min<uint32_t>(section.SizeOfRawData, section.Misc.VirtualSize);
    if (rva >= section.VirtualAddress && rva - section.VirtualAddress + uint64_t{size} <= length) return &section;
  }
  return nullptr;
}

// Each program, in a copy marked as a library (Wine 8.0 applies an
// executable's relocations only when it is a process's main image, a
// library's wherever it is mapped; the sections stay as built), mapped by
// the system loader beside this test program, which holds the programs'
// preferred base: the loader must apply the relocations (neither imports
// nor entry are run). The file's bytes are the image at its preferred
// base; mapped elsewhere the two may differ only at the words the mapped
// relocation table names, by exactly the difference of the bases, and
// every relocated address must point into the image. (That the table names
// every address is the host's relocation proof.)
TEST(HardenedImages, ProgramsAreRelocatedCompletelyAwayFromTheirPreferredBase) {
  // Keep the programs' base taken even where this program itself was moved.
  VirtualAlloc(reinterpret_cast<void*>(kProgramBase), 0x10000, MEM_RESERVE, PAGE_NOACCESS);
  for (const char* file : {"arithprobe.exe", "childgreeter.exe"}) {
    const std::string copy = FixturePath(std::string("library_marked\\") + file);
    const std::vector<uint8_t> bytes = FileBytes(copy);
    ASSERT_FALSE(bytes.empty()) << copy << ": unreadable";
    HMODULE module = LoadLibraryExA(copy.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(module, nullptr) << file << ": error " << GetLastError();
    const testsupport::MappedImage mapped(module);
    ASSERT_TRUE(mapped.ok()) << file << ": " << mapped.error();
    std::string error;
    const auto relocations = mapped.RelocationSites(error);
    ASSERT_TRUE(relocations) << file << ": " << error;
    ASSERT_FALSE(relocations->empty()) << file;
    const std::vector<IMAGE_SECTION_HEADER> sections = mapped.Sections();
    const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(module));
    const uint32_t delta = base - kProgramBase;
    EXPECT_NE(base, kProgramBase) << file << " was not moved";

    std::set<uint32_t> siteBytes;
    for (uint32_t site : *relocations) {
      const IMAGE_SECTION_HEADER* section = HoldingSection(sections, site, 4);
      ASSERT_NE(section, nullptr) << file << ": relocation at rva 0x" << std::hex << site
                                  << " outside the sections' file bytes";
      const uint32_t offset = section->PointerToRawData + (site - section->VirtualAddress);
      ASSERT_LE(offset + 4, bytes.size()) << file << ": section data past the file's end";
      for (uint32_t k = 0; k < 4; ++k) siteBytes.insert(site + k);
      const uint32_t atPreferred = harness::ReadLe32(&bytes[offset]);
      const uint32_t moved = *mapped.At<uint32_t>(site);
      EXPECT_EQ(moved, atPreferred + delta) << file << ": relocation at rva 0x" << std::hex << site;
      EXPECT_TRUE(moved >= base && moved - base < mapped.sizeOfImage())
          << file << ": relocated address 0x" << std::hex << moved << " at rva 0x" << site << " outside the image";
    }

    for (const IMAGE_SECTION_HEADER& section : sections) {
      const uint32_t length = std::min<uint32_t>(section.SizeOfRawData, section.Misc.VirtualSize);
      ASSERT_LE(uint64_t{section.PointerToRawData} + length, bytes.size()) << file << ": section past the file";
      for (uint32_t i = 0; i < length; ++i) {
        const uint32_t rva = section.VirtualAddress + i;
        if (siteBytes.count(rva)) continue;
        EXPECT_EQ(mapped.base()[rva], bytes[section.PointerToRawData + i])
            << file << ": byte at rva 0x" << std::hex << rva << " changed by the move";
      }
    }
    FreeLibrary(module);
  }
}

// Each program rebased on the host, as a rebasing tool would, through its
// relocation table alone: every relocation site and the header's base moved
// to another base. If the table missed an absolute address into the image,
// the copy would use the old place and fail. (Wine 8.0 gives up on a main
// image whose base is taken instead of relocating it, so the copy is not
// put where it cannot go: the loader-applied move is checked above.)
TEST(HardenedImages, TheProbeRunsRebased) {
  const std::string folder = harness::FreshTempFolder("rebased-probe");
  const std::string probe = folder + "\\arithprobe.exe";
  ASSERT_TRUE(CopyFileA(FixturePath("rebased\\arithprobe.exe").c_str(), probe.c_str(), FALSE));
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
  const std::string greeter = FixturePath("rebased\\childgreeter.exe");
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

// The reader of mapped images (tests/support/mapped_image.h) on copies of
// calvex.dll as the loader mapped it, each with one structure running past
// SizeOfImage or holding what the reader cannot follow: it must name the
// fault, never read outside the image. The copy lies in a buffer of
// SizeOfImage bytes followed by a page that no read may touch.
struct MappedCopy {
  uint8_t* base = nullptr;
  IMAGE_NT_HEADERS32* nt = nullptr;
  IMAGE_EXPORT_DIRECTORY* exports = nullptr;
  IMAGE_BASE_RELOCATION* firstBlock = nullptr;
};

MappedCopy CopyOfMapped(HMODULE module) {
  const testsupport::MappedImage mapped(module);
  const uint32_t size = mapped.sizeOfImage();
  auto* buffer = static_cast<uint8_t*>(VirtualAlloc(nullptr, size + 0x1000, MEM_COMMIT, PAGE_READWRITE));
  DWORD old = 0;
  VirtualProtect(buffer + size, 0x1000, PAGE_NOACCESS, &old);
  CopyMemory(buffer, module, size);
  MappedCopy copy{
      buffer, reinterpret_cast<IMAGE_NT_HEADERS32*>(buffer + reinterpret_cast<IMAGE_DOS_HEADER*>(buffer)->e_lfanew)};
  const IMAGE_DATA_DIRECTORY* directories = copy.nt->OptionalHeader.DataDirectory;
  copy.exports =
      reinterpret_cast<IMAGE_EXPORT_DIRECTORY*>(buffer + directories[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress);
  copy.firstBlock =
      reinterpret_cast<IMAGE_BASE_RELOCATION*>(buffer + directories[IMAGE_DIRECTORY_ENTRY_BASERELOC].VirtualAddress);
  return copy;
}

// What the reader says of the copy: its first error, or "" when it reads
// MathAdd's export entry and the relocation sites.
std::string ReaderError(const MappedCopy& copy) {
  const testsupport::MappedImage image(copy.base);
  std::string error;
  if (!image.ok()) return image.error();
  if (!image.ExportEntryRva("MathAdd", error) || !image.RelocationSites(error)) return error;
  return "";
}

TEST(MappedImageReader, NamesWhatRunsPastTheImage) {
  struct Case {
    const char* breaks;
    void (*edit)(MappedCopy& copy);
    const char* error;  // what it must contain ("" for none)
  };
  const Case cases[] = {
      {"nothing", [](MappedCopy&) {}, ""},
      {"headers in the first page",
       [](MappedCopy& c) { reinterpret_cast<IMAGE_DOS_HEADER*>(c.base)->e_lfanew = 0xF80; },
       "PE headers lie past the header page"},
      {"sections inside the image", [](MappedCopy& c) { c.nt->OptionalHeader.SizeOfImage -= 0x1000; },
       "lies past SizeOfImage"},
      {"export directory inside the image",
       [](MappedCopy& c) {
         c.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress =
             c.nt->OptionalHeader.SizeOfImage - 8;
       },
       "no export directory inside the image"},
      {"export name table inside the image",
       [](MappedCopy& c) { c.exports->AddressOfNames = c.nt->OptionalHeader.SizeOfImage - 4; },
       "export tables past SizeOfImage"},
      {"export name ends inside the image",
       [](MappedCopy& c) {
         c.base[c.nt->OptionalHeader.SizeOfImage - 1] = 'x';
         reinterpret_cast<DWORD*>(c.base + c.exports->AddressOfNames)[0] = c.nt->OptionalHeader.SizeOfImage - 1;
       },
       "export name 0 runs past SizeOfImage"},
      {"ordinal inside the function table",
       [](MappedCopy& c) {
         reinterpret_cast<WORD*>(c.base + c.exports->AddressOfNameOrdinals)[1] =
             static_cast<WORD>(c.exports->NumberOfFunctions);
       },
       "ordinal index past the function table"},
      {"relocation block inside its directory", [](MappedCopy& c) { c.firstBlock->SizeOfBlock += 0x1000; },
       "relocation block cut off"},
      {"relocation entries HIGHLOW or padding",
       [](MappedCopy& c) {
         auto* entry = reinterpret_cast<WORD*>(c.firstBlock + 1);
         *entry = static_cast<WORD>((10 << 12) | (*entry & 0x0FFF));
       },
       "relocation of type 10"},
  };
  HMODULE calvex = LoadLibraryExA(DeliverablePath("calvex.dll").c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(calvex, nullptr) << GetLastError();
  for (const Case& c : cases) {
    MappedCopy copy = CopyOfMapped(calvex);
    c.edit(copy);
    const std::string error = ReaderError(copy);
    if (*c.error == '\0') {
      EXPECT_EQ(error, "") << c.breaks;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.breaks << " broken, and the reader said: " << error;
    }
    VirtualFree(copy.base, 0, MEM_RELEASE);
  }
  FreeLibrary(calvex);
}

}  // namespace
