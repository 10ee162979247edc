// The deliverables as the loader and binary analysers see them: the
// hardening rules read from each file, the relocation table proved against
// a second link at another base, and each program relocated to another
// base by the system loader and run rebased.
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "little_endian.h"
#include "message_box.h"
#include "pe_image.h"
#include "pe_patch.h"
#include "pe_rules.h"
#include "temp_folder.h"
#include "test_paths.h"

namespace {

using testsupport::DeliverablePath;
using testsupport::PeEdit;
using testsupport::PeImage;
using testsupport::PePatch;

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

// Every byte of every relocation site.
std::set<uint32_t> SiteBytes(const std::vector<uint32_t>& sites) {
  std::set<uint32_t> bytes;
  for (uint32_t site : sites)
    for (uint32_t i = 0; i < 4; ++i) bytes.insert(site + i);
  return bytes;
}

// The second link of each deliverable, at another base, among the
// fixtures.
PeImage ReadSecondLink(const std::string& file) {
  std::string error;
  auto image = testsupport::ReadPeImage(testsupport::FixturePath("second_link\\" + file), error);
  EXPECT_TRUE(image) << "second link of " << file << ": " << error;
  return image ? *image : PeImage{};
}

std::vector<uint32_t> Relocations(const PeImage& image, const std::string& file) {
  std::string error;
  const auto relocations = testsupport::ReadRelocations(image, error);
  EXPECT_TRUE(relocations) << file << ": " << error;
  return relocations ? *relocations : std::vector<uint32_t>{};
}

std::string Lines(const std::vector<std::string>& faults) {
  std::string text;
  for (const std::string& fault : faults) text += "\n  " + fault;
  return text;
}

// The rules are stated in testsupport::HardeningFaults.
TEST(HardenedImages, EachKeepsTheHardeningRules) {
  for (const Deliverable& d : kDeliverables) {
    const PeImage image = Read(d.file);
    EXPECT_EQ(image.imageBase, d.preferredBase) << d.file;
    const std::vector<std::string> faults = testsupport::HardeningFaults(image);
    EXPECT_TRUE(faults.empty()) << d.file << ":" << Lines(faults);
  }
}

// Each hardening rule broken alone, on a copy of each image: the rules
// must find that fault and no other. A row without a fault breaks nothing
// the rules forbid. {code} stands for the image's first executable
// section, {data} for its first writable one that holds neither import
// table, whatever the linker named them; {highlow type byte} for the byte
// that holds the type (its top four bits) of the first HIGHLOW entry of
// the first relocation block.
struct HardeningCase {
  const char* breaks;
  PePatch patch;
  const char* fault;
};

const HardeningCase kHardeningCases[] = {
    {"dynamic base", {"dll characteristics", PeEdit::ClearBits, IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE},
     "not dynamic base"},
    {"relocations kept (flag)", {"file characteristics", PeEdit::SetBits, IMAGE_FILE_RELOCS_STRIPPED},
     "relocations stripped"},
    {"relocations kept (table)", {"directory base relocation size", PeEdit::Set, 0}, "no relocations kept"},
    {"relocation table readable", {"directory base relocation rva", PeEdit::Set, 0x7FFF0000},
     "relocation table unreadable: relocation directory outside the file"},
    // An i386 image holds HIGHLOW entries (type 3) and padding (type 0);
    // an entry of any other type is one the loader would apply and the
    // reader cannot follow (10 is a 64-bit image's DIR64).
    {"relocation entries of known types", {"{highlow type byte}", PeEdit::Add, 0x70},
     "relocation table unreadable: relocation of type 10"},
    {"no-execute", {"dll characteristics", PeEdit::ClearBits, IMAGE_DLLCHARACTERISTICS_NX_COMPAT},
     "not no-execute compatible"},
    {"no SEH", {"dll characteristics", PeEdit::ClearBits, IMAGE_DLLCHARACTERISTICS_NO_SEH},
     "\"no SEH\" not declared"},
    {"no load configuration", {"directory load config size", PeEdit::Set, 0x48},
     "has a load configuration (a safe-handler table)"},
    {"code not writable", {"section {code} characteristics", PeEdit::SetBits, IMAGE_SCN_MEM_WRITE},
     "section {code} is writable and executable"},
    {"data not executable", {"section {data} characteristics", PeEdit::SetBits, IMAGE_SCN_MEM_EXECUTE},
     "section {data} is writable and executable"},
    {"data not code", {"section {data} characteristics", PeEdit::SetBits, IMAGE_SCN_CNT_CODE},
     "section {data} is writable and executable"},
    {"writable not shared", {"section {data} characteristics", PeEdit::SetBits, IMAGE_SCN_MEM_SHARED},
     "section {data} is shared and writable"},
    {"(nothing: shared, read-only)", {"section .reloc characteristics", PeEdit::SetBits, IMAGE_SCN_MEM_SHARED},
     nullptr},
    {"import directory outside code", {"directory import rva", "section {code} rva"},
     "import directory in executable section {code}"},
    {"import address table outside code",
     {"directory import address table rva", "section {code} rva"},
     "import address table in executable section {code}"},
    {"import directory in a section", {"directory import rva", PeEdit::Set, 0x7FFF0000},
     "import directory in no section"},
    {"import address table in a section", {"directory import address table rva", PeEdit::Set, 0x7FFF0000},
     "import address table in no section"},
};

// The byte {highlow type byte} names: entries are little-endian words, so
// an entry's type lies in its high byte.
std::string HighLowTypeByte(const PeImage& image) {
  constexpr uint32_t kHighLow = 3;
  const auto blockSize = testsupport::FieldValue(image, testsupport::WordAt(image.relocRva + 4));
  for (uint32_t entry = image.relocRva + 8; blockSize && entry + 2 <= image.relocRva + *blockSize; entry += 2) {
    const auto high = testsupport::FieldValue(image, testsupport::ByteAt(entry + 1));
    if (high && *high >> 4 == kHighLow) return testsupport::ByteAt(entry + 1);
  }
  return "(no HIGHLOW entry in the first relocation block)";
}

std::string WithPlaces(std::string text, const PeImage& image) {
  std::string code, data;
  for (const testsupport::PeSection& section : image.sections) {
    const bool holdsImports = testsupport::SectionAt(image, image.importRva) == &section ||
                              testsupport::SectionAt(image, image.iatRva) == &section;
    if (code.empty() && Executable(section)) code = section.name;
    if (data.empty() && (section.characteristics & IMAGE_SCN_MEM_WRITE) && !holdsImports) data = section.name;
  }
  const std::string highLow = text.find("{highlow type byte}") == std::string::npos ? "" : HighLowTypeByte(image);
  for (const auto& [mark, name] : {std::pair<std::string, std::string>{"{code}", code},
                                   {"{data}", data},
                                   {"{highlow type byte}", highLow}})
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
      text.replace(at, mark.size(), name);
  return text;
}

TEST(HardenedImages, EachHardeningRuleFailsAloneOnACopyThatBreaksIt) {
  for (const Deliverable& d : kDeliverables) {
    const PeImage image = Read(d.file);
    for (const HardeningCase& c : kHardeningCases) {
      PePatch patch = c.patch;
      patch.field = WithPlaces(patch.field, image);
      patch.source = WithPlaces(patch.source, image);
      std::string error;
      const auto copy = testsupport::Patched(image, {patch}, error);
      ASSERT_TRUE(copy) << d.file << ", " << c.breaks << ": " << error;
      const std::vector<std::string> expected =
          c.fault ? std::vector<std::string>{WithPlaces(c.fault, image)} : std::vector<std::string>{};
      EXPECT_EQ(testsupport::HardeningFaults(*copy), expected)
          << d.file << ", " << c.breaks << " broken through " << patch.field;
    }
  }
}

// The same objects linked at two bases differ exactly in the words that
// hold absolute addresses (and in the header's base): the relocation table
// must name those words and no others.
TEST(HardenedImages, TheRelocationTableNamesExactlyTheWordsTheBaseMoves) {
  for (const Deliverable& d : kDeliverables) {
    const PeImage first = Read(d.file);
    const PeImage second = ReadSecondLink(d.file);
    EXPECT_NE(second.imageBase, first.imageBase) << d.file;
    const std::vector<uint32_t> sites = Relocations(first, d.file);
    EXPECT_FALSE(sites.empty()) << d.file;
    EXPECT_EQ(Relocations(second, d.file), sites) << d.file << ": the two links relocate different words";
    const std::vector<std::string> faults = testsupport::RelocationFaults(first, second, sites);
    EXPECT_TRUE(faults.empty()) << d.file << ":" << Lines(faults);
  }
}

// Each relocation left out of the table, the proof must fail: a missing
// relocation leaves an address the loader does not move.
TEST(HardenedImages, TheProofFailsOnEachRelocationLeftOut) {
  for (const Deliverable& d : kDeliverables) {
    const PeImage first = Read(d.file);
    const PeImage second = ReadSecondLink(d.file);
    const std::vector<uint32_t> sites = Relocations(first, d.file);
    ASSERT_FALSE(sites.empty()) << d.file;
    for (size_t left = 0; left < sites.size(); ++left) {
      std::vector<uint32_t> kept = sites;
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(left));
      EXPECT_FALSE(testsupport::RelocationFaults(first, second, kept).empty())
          << d.file << ": relocation at rva " << std::hex << sites[left] << " left out, and the proof held";
    }
  }
}

// An entry added where no address stands, the proof must fail: the loader
// would add the difference of the bases to whatever the word holds. The
// word chosen lies in code, where the two links agree.
TEST(HardenedImages, TheProofFailsOnAnEntryWhereNoAddressStands) {
  for (const Deliverable& d : kDeliverables) {
    const PeImage first = Read(d.file);
    const PeImage second = ReadSecondLink(d.file);
    const std::vector<uint32_t> sites = Relocations(first, d.file);
    const std::set<uint32_t> siteBytes = SiteBytes(sites);
    std::optional<uint32_t> extra;
    for (const testsupport::PeSection& section : first.sections) {
      if (!Executable(section) || second.bytes.size() != first.bytes.size()) continue;
      for (uint32_t i = 0; !extra && i + 4 <= std::min(section.rawSize, section.virtualSize); i += 4) {
        const uint32_t rva = section.virtualAddress + i;
        const uint32_t at = section.rawOffset + i;
        bool free = true;
        for (uint32_t k = 0; k < 4; ++k)
          free = free && !siteBytes.count(rva + k) && first.bytes[at + k] == second.bytes[at + k];
        if (free) extra = rva;
      }
    }
    ASSERT_TRUE(extra) << d.file << ": no word of code outside the relocations";
    std::vector<uint32_t> more = sites;
    more.push_back(*extra);
    EXPECT_FALSE(testsupport::RelocationFaults(first, second, more).empty())
        << d.file << ": relocation added at rva " << std::hex << *extra << " in code, and the proof held";
  }
}

// Each demand of the relocation proof broken alone, on the real links:
// every fault must name that demand, the first one the place broken. A
// case changes one field or word of a link, or one entry of the table.
struct Links {
  PeImage first;
  PeImage second;
  std::vector<uint32_t> sites;
};

std::string Hex(uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

// Patches one link in place; the test fails where the patch does not apply.
void Patch(PeImage& image, const PePatch& patch) {
  std::string error;
  auto copy = testsupport::Patched(image, {patch}, error);
  if (!copy) {
    ADD_FAILURE() << patch.field << ": " << error;
    return;
  }
  image = std::move(*copy);
}

uint32_t FieldOffset(const PeImage& image, const std::string& name) {
  for (const testsupport::PeField& field : image.fields)
    if (field.name == name) return field.offset;
  ADD_FAILURE() << "no field " << name;
  return 0;
}

// A byte of a section's file bytes right beside a site (`side` -1: just
// before one, 4: just after one) that no site covers.
uint32_t ByteBesideASite(const Links& links, int side) {
  const std::set<uint32_t> siteBytes = SiteBytes(links.sites);
  for (uint32_t site : links.sites) {
    const uint32_t rva = site + static_cast<uint32_t>(side);
    if (!siteBytes.count(rva) && testsupport::FileOffset(links.first, rva, 1)) return rva;
  }
  ADD_FAILURE() << "no byte beside a site";
  return 0;
}

std::string SectionByteMoved(Links& links, int side) {
  const uint32_t rva = ByteBesideASite(links, side);
  Patch(links.second, {testsupport::ByteAt(rva), PeEdit::Add, 1});
  return "the byte at rva " + Hex(rva) + " (";
}

std::string HeaderFieldMoved(Links& links, PeImage Links::*link, const char* field) {
  Patch(links.*link, {field, PeEdit::Add, 1});
  return "the byte at file offset " + Hex(FieldOffset(links.first, field));
}

uint32_t Delta(const Links& links) { return links.second.imageBase - links.first.imageBase; }

// The second link's word at the first site moved by `move` from the
// first's.
std::string SiteMovedBy(Links& links, uint32_t move) {
  const uint32_t site = links.sites.front();
  Patch(links.second, {testsupport::WordAt(site), PeEdit::Add, move - Delta(links)});
  return "relocation at rva " + Hex(site) + " names ";
}

// A word starting `before` bytes before the end of the file bytes of the
// section that holds the first site.
template <uint32_t before>
std::string SiteRunsPastItsSection(Links& links) {
  const testsupport::PeSection* section = testsupport::SectionAt(links.first, links.sites.front());
  if (section == nullptr) {
    ADD_FAILURE() << "the first site lies in no section";
    return "";
  }
  const uint32_t site = section->virtualAddress + section->rawSize - before;
  links.sites.push_back(site);
  return "relocation at rva " + Hex(site) + " ";
}

struct RelocationCase {
  const char* breaks;
  std::string (*make)(Links& links);  // breaks it; gives the text that names the place
  const char* fault;                  // what each fault says
};

const RelocationCase kRelocationCases[] = {
    {"no byte of a section differs beside a site (just before)",
     [](Links& l) { return SectionByteMoved(l, -1); }, "moves with the base, and no relocation names it"},
    {"no byte of a section differs beside a site (just after)", [](Links& l) { return SectionByteMoved(l, 4); },
     "moves with the base, and no relocation names it"},
    {"no header byte differs but the base",
     [](Links& l) { return HeaderFieldMoved(l, &Links::second, "time stamp"); },
     "moves with the base, and no relocation names it"},
    {"the second link's checksum field holds its checksum",
     [](Links& l) { return HeaderFieldMoved(l, &Links::second, "checksum"); },
     "moves with the base, and no relocation names it"},
    {"the first link's checksum field holds its checksum",
     [](Links& l) { return HeaderFieldMoved(l, &Links::first, "checksum"); },
     "moves with the base, and no relocation names it"},
    {"a site moves by the difference of the bases (not one more)",
     [](Links& l) { return SiteMovedBy(l, Delta(l) + 1); }, "no address stands there"},
    {"a site moves by the difference of the bases (not 0x10000 more)",
     [](Links& l) { return SiteMovedBy(l, Delta(l) + 0x10000); },
     "no address stands there"},
    {"a site moves by the difference of the bases (not at all)", [](Links& l) { return SiteMovedBy(l, 0); },
     "no address stands there"},
    {"no site is listed twice",
     [](Links& l) {
       l.sites.push_back(l.sites.front());
       return "relocation at rva " + Hex(l.sites.front()) + " ";
     },
     "named twice"},
    {"a site lies in file bytes (starting 1 byte before its section's end)", SiteRunsPastItsSection<1>,
     "outside the sections' file bytes"},
    {"a site lies in file bytes (starting 2 bytes before its section's end)", SiteRunsPastItsSection<2>,
     "outside the sections' file bytes"},
    {"a site lies in file bytes (starting 3 bytes before its section's end)", SiteRunsPastItsSection<3>,
     "outside the sections' file bytes"},
    {"the second link lies at another base",
     [](Links& l) {
       l.second = l.first;
       return std::string("the two links");
     },
     "share their base"},
    {"the links are the same size",
     [](Links& l) {
       Patch(l.second, {"file length", PeEdit::Add, 0x200});
       return std::string("the two links");
     },
     "differ in size"},
};

TEST(HardenedImages, TheProofFailsOnEachOfItsDemandsBrokenAlone) {
  for (const Deliverable& d : kDeliverables) {
    const PeImage first = Read(d.file);
    const std::vector<uint32_t> sites = Relocations(first, d.file);
    ASSERT_FALSE(sites.empty()) << d.file;
    for (const RelocationCase& c : kRelocationCases) {
      Links links{first, ReadSecondLink(d.file), sites};
      const std::string place = c.make(links);
      const std::vector<std::string> faults = testsupport::RelocationFaults(links.first, links.second, links.sites);
      const std::string row = std::string(d.file) + ", " + c.breaks + " broken:" + Lines(faults);
      if (faults.empty()) {
        ADD_FAILURE() << row << " the proof held";
        continue;
      }
      EXPECT_NE(faults.front().find(place), std::string::npos)
          << row << "\n  (expected a fault naming " << place << ")";
      for (const std::string& fault : faults)
        EXPECT_NE(fault.find(c.fault), std::string::npos) << row << "\n  (expected only: " << c.fault << ")";
    }
  }
}

// A copy of `file` in the temporary folder, marked as a library: Wine 8.0
// applies an executable's relocations only when it is a process's main
// image, a library's wherever it is mapped. The sections stay as built.
std::string CopyMarkedAsLibrary(const PeImage& image, const char* file) {
  std::vector<uint8_t> bytes = image.bytes;
  if (!testsupport::WriteLe(bytes, image.characteristicsOffset, image.characteristics | IMAGE_FILE_DLL, 2)) return "";
  const std::string copy = harness::FreshTempFolder("hardened-images") + "\\relocated_" + file;
  HANDLE out = CreateFileA(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  CloseHandle(out);
  return copy;
}

// The system loader maps each program as an image beside this test
// program, which holds the programs' preferred base, and so must apply the
// program's relocations (neither its imports nor its entry are run). The
// file's bytes are the image at its preferred base; mapped at another base
// the two may differ only at relocation sites, by exactly the difference
// of the bases, and every relocated address must point into the image.
// (That the table names every address is the proof's part, above.)
TEST(HardenedImages, ProgramsAreRelocatedCompletelyAwayFromTheirPreferredBase) {
  // Keep the programs' base taken even where this program itself was moved.
  VirtualAlloc(reinterpret_cast<void*>(kProgramBase), 0x10000, MEM_RESERVE, PAGE_NOACCESS);
  for (const char* file : {"arithprobe.exe", "childgreeter.exe"}) {
    const PeImage image = Read(file);
    std::string error;
    const auto relocations = testsupport::ReadRelocations(image, error);
    ASSERT_TRUE(relocations) << file << ": " << error;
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
      const auto offset = testsupport::FileOffset(image, site, 4);
      ASSERT_TRUE(offset) << file << ": relocation at " << std::hex << site << " outside the sections' file bytes";
      const uint32_t atPreferred = harness::ReadLe32(&image.bytes[*offset]);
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
    const auto offset = testsupport::FileOffset(image, site, 4);
    if (!offset || !testsupport::WriteLe(bytes, *offset, harness::ReadLe32(&bytes[*offset]) + delta, 4)) return "";
  }
  if (!testsupport::WriteLe(bytes, image.imageBaseOffset, kOtherBase, 4)) return "";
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
