// BindTable and ReleaseBoundModules on tables built here, resolving in two
// fixture libraries whose load counts the tests can see.
#include <windows.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame.h"
#include "little_endian.h"
#include "test_paths.h"

namespace {

using frame::BindResult;
using frame::kBoundCellsOffset;
using frame::services;

// Full paths, used both as library names in the tables and in IsLoaded, so the module a table
// loads is the very one whose presence is checked.
const std::string kAlpha = testsupport::FixturePath("fixture_alpha.dll");
const std::string kBeta = testsupport::FixturePath("fixture_beta.dll");
// Both libraries export FixtureAnswer under the same name, so the number a bound cell returns
// tells which library the name was resolved in.
constexpr int kAlphaAnswer = 100, kBetaAnswer = 200;

// Builds a binding table byte by byte.
class TableBuilder {
 public:
  // A library record is its kind byte, the name and a closing zero. No method here checks what it
  // appends, so calls can be chained in any order to build malformed tables too.
  TableBuilder& Library(const std::string& name) {
    bytes_.push_back(frame::kLibraryRecord);
    Name(name);
    return *this;
  }
  TableBuilder& Function(uint32_t cellOffset, const std::string& name) {
    bytes_.push_back(frame::kFunctionRecord);
    // The offset goes in low byte first: 0x1054 becomes 54 10 00 00.
    for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(cellOffset >> shift));
    Name(name);
    return *this;
  }
  TableBuilder& Byte(uint8_t value) {
    bytes_.push_back(value);
    return *this;
  }
  TableBuilder& End() { return Byte(frame::kEndRecord); }
  // Returns a copy, so the bytes outlive the temporary builder at the end of a chain.
  std::vector<uint8_t> Bytes() const { return bytes_; }

 private:
  void Name(const std::string& name) {
    bytes_.insert(bytes_.end(), name.begin(), name.end());
    bytes_.push_back(0);
  }
  std::vector<uint8_t> bytes_;
};

// Gives the byte offset from the start of the service table, not an address: index 2 is 8 bytes
// past kBoundCellsOffset. The index is not checked, which lets a test name a cell past the last
// one.
constexpr uint32_t Cell(uint32_t index) { return kBoundCellsOffset + index * 4; }

using Answer = int (*)();
// The cell must be bound and its library still loaded; after the last release the address would
// lead into unmapped code.
int CallCell(uint32_t index) { return reinterpret_cast<Answer>(services.boundCells[index])(); }

// usedBytes counts bytes while an entry takes four, so 12 used bytes give three entries. The
// result is a copy and keeps its values when a later release shrinks the register.
std::vector<uint32_t> RegisterEntries() {
  return std::vector<uint32_t>(services.moduleRegister->entries,
                               services.moduleRegister->entries + services.moduleRegister->usedBytes / 4);
}

// The register keeps module handles as 32-bit numbers. The cast compiles only where pointers are
// no wider, which ties these tests to a 32-bit build.
uint32_t Handle(HMODULE module) { return reinterpret_cast<uint32_t>(module); }

// GetModuleHandleA does not raise the load count, so asking does not itself keep the library
// loaded.
bool IsLoaded(const std::string& path) { return GetModuleHandleA(path.c_str()) != nullptr; }

// Records the order in which the frame frees modules, then frees them.
std::vector<uint32_t> freedModules;
// The module is really freed after being recorded, so tests can check the order of the calls and
// their effect on the load counts together.
BOOL WINAPI RecordingFreeLibrary(HMODULE module) {
  freedModules.push_back(Handle(module));
  return FreeLibrary(module);
}

// Gives each test a started frame with the recording free function in place, and afterwards
// requires that the register is empty and neither fixture library is still loaded. A leaked
// reference thus fails the test that caused it.
class FrameBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(frame::StartFrame(), nullptr);
    // Set after StartFrame, so that nothing the start does to the service table can displace the
    // recorder.
    services.freeLibrary = &RecordingFreeLibrary;
    freedModules.clear();
  }
  void TearDown() override {
    // Each call removes one group, and the register holds at most 1023
    // entries: more calls than that mean a release that removes nothing.
    for (int calls = 0; calls < 1024 && services.moduleRegister->usedBytes != 0; ++calls) frame::ReleaseBoundModules();
    EXPECT_EQ(services.moduleRegister->usedBytes, 0u) << "ReleaseBoundModules does not empty the register";
    frame::FinishFrame();
    // services is global, and tests expect cells they did not bind to be zero, so addresses must
    // not carry over into the next test.
    std::memset(services.boundCells, 0, sizeof services.boundCells);
    ASSERT_FALSE(IsLoaded(kAlpha)) << "a test left fixture_alpha.dll loaded";
    ASSERT_FALSE(IsLoaded(kBeta)) << "a test left fixture_beta.dll loaded";
  }
  // A failing name in the result points into the table, so the vector must outlive any use of that
  // name.
  static BindResult Bind(const std::vector<uint8_t>& table) {
    return frame::BindTable(table.data(), static_cast<uint32_t>(table.size()));
  }
  // The failing name must point into the table itself.
  static std::string NameIn(const std::vector<uint8_t>& table, const BindResult& result) {
    if (result.failingName == nullptr) return "<none>";
    const auto* at = reinterpret_cast<const uint8_t*>(result.failingName);
    // The range is checked before the pointer is read as text, so a stray pointer gives a readable
    // mismatch instead of a crash.
    if (at < table.data() || at >= table.data() + table.size()) return "<outside the table>";
    return result.failingName;
  }
};

TEST_F(FrameBinding, ResultCodesAndFailingNames) {
  struct Case {
    const char* what;
    std::vector<uint8_t> table;
    uint8_t code;
    const char* failingName;
    bool bindsCells = false;
  };
  const Case cases[] = {
      {"only an end record", TableBuilder().End().Bytes(), 3, "<none>"},
      {"a zero kind byte", TableBuilder().Byte(0).Bytes(), 0, "<none>"},
      {"a group then a zero kind byte",
       TableBuilder().Library(kAlpha).Function(Cell(0), "FixtureAnswer").Byte(0).Bytes(), 0, "<none>", true},
      {"a function record first", TableBuilder().Function(Cell(0), "FixtureAnswer").End().Bytes(), 100, "<none>"},
      {"an unknown kind after a group",
       TableBuilder().Library(kAlpha).Function(Cell(0), "FixtureAnswer").Byte(7).Bytes(), 100, "FixtureAnswer", true},
      {"an unknown kind after a library", TableBuilder().Library(kAlpha).Byte(9).Bytes(), 100, kAlpha.c_str()},
      {"a missing library", TableBuilder().Library("no_such_library.dll").Function(Cell(0), "X").End().Bytes(), 101,
       "no_such_library.dll"},
      {"a missing function", TableBuilder().Library(kAlpha).Function(Cell(0), "NoSuchExport").End().Bytes(), 102,
       "NoSuchExport"},
      // A table must end inside its bytes: a cut-off record is a bad one.
      {"no end record", TableBuilder().Library(kAlpha).Function(Cell(0), "FixtureAnswer").Bytes(), 100, "FixtureAnswer",
       true},
      {"a name without its zero",
       TableBuilder().Library(kAlpha).Byte(2).Byte(0x54).Byte(0x10).Byte(0).Byte(0).Byte('F').Bytes(), 100,
       kAlpha.c_str()},
      {"a cut-off cell offset", TableBuilder().Library(kAlpha).Byte(2).Byte(0x54).Byte(0x10).Bytes(), 100,
       kAlpha.c_str()},
      {"an empty table", {}, 100, "<none>"},
      // Cell offsets must name a whole cell of the bound area.
      {"a cell below the bound area",
       TableBuilder().Library(kAlpha).Function(Cell(0) - 4, "FixtureAnswer").End().Bytes(), 100, "FixtureAnswer"},
      {"a cell not on a cell boundary",
       TableBuilder().Library(kAlpha).Function(Cell(0) + 1, "FixtureAnswer").End().Bytes(), 100, "FixtureAnswer"},
      {"a cell past the table",
       TableBuilder().Library(kAlpha).Function(Cell(frame::kBoundCellCount), "FixtureAnswer").End().Bytes(), 100,
       "FixtureAnswer"},
      {"a cell far past the table", TableBuilder().Library(kAlpha).Function(0xFFFFFFFC, "FixtureAnswer").End().Bytes(),
       100, "FixtureAnswer"},
  };
  for (const Case& c : cases) {
    const frame::ServiceTable before = services;
    const BindResult result = Bind(c.table);
    EXPECT_EQ(result.code, c.code) << c.what;
    EXPECT_EQ(NameIn(c.table, result), c.failingName) << c.what;
    // Nothing outside the bound cells is ever written; a table that binds
    // nothing leaves every cell alone.
    const size_t compared = c.bindsCells ? kBoundCellsOffset : sizeof before;
    EXPECT_EQ(std::memcmp(&before, &services, compared), 0) << c.what << ": a cell changed";
    if (c.bindsCells) EXPECT_EQ(CallCell(0), kAlphaAnswer) << c.what;
    frame::ReleaseBoundModules();
    std::memset(services.boundCells, 0, sizeof services.boundCells);
    EXPECT_EQ(services.moduleRegister->usedBytes, 0u) << c.what;
  }
}

TEST_F(FrameBinding, EndRecordAloneLeavesOneMarkerThatReleaseRemoves) {
  const auto table = TableBuilder().End().Bytes();
  EXPECT_EQ(Bind(table).code, 3);
  EXPECT_EQ(RegisterEntries(), std::vector<uint32_t>{frame::kGroupMarker});
  frame::ReleaseBoundModules();
  EXPECT_TRUE(RegisterEntries().empty());
  // The marker is an entry but not a module, so it must not reach the free function.
  EXPECT_TRUE(freedModules.empty());
}

TEST_F(FrameBinding, CellsBoundBeforeAFailureKeepTheirAddresses) {
  const auto table = TableBuilder()
                         .Library(kAlpha)
                         .Function(Cell(0), "FixtureAnswer")
                         .Function(Cell(1), "FixtureAnswerPlusOne")
                         .Function(Cell(2), "NoSuchExport")
                         .Function(Cell(3), "FixtureAnswer")
                         .End()
                         .Bytes();
  const BindResult result = Bind(table);
  ASSERT_EQ(result.code, 102);
  EXPECT_EQ(CallCell(0), kAlphaAnswer);
  EXPECT_EQ(CallCell(1), kAlphaAnswer + 1);
  // The cell whose function is missing is left as it was, which is zero because each test starts
  // with cleared cells.
  EXPECT_EQ(services.boundCells[2], 0u);
  EXPECT_EQ(services.boundCells[3], 0u) << "a record after the failure was read";
  // The library stays registered and loaded until the group is released.
  EXPECT_EQ(RegisterEntries(), (std::vector<uint32_t>{frame::kGroupMarker, Handle(GetModuleHandleA(kAlpha.c_str()))}));
  frame::ReleaseBoundModules();
  EXPECT_FALSE(IsLoaded(kAlpha));
}

// The two groups are library records inside one table. A single BindTable call makes a single
// register group, so one marker stands before both handles and one release frees both.
TEST_F(FrameBinding, TwoGroupsResolveInTheirOwnLibrariesAndReleaseNewestFirst) {
  const auto table = TableBuilder()
                         .Library(kAlpha)
                         .Function(Cell(0), "FixtureAnswer")
                         .Library(kBeta)
                         .Function(Cell(1), "FixtureAnswer")
                         .Function(Cell(2), "FixtureAnswerPlusOne")
                         .End()
                         .Bytes();
  ASSERT_EQ(Bind(table).code, 3);
  EXPECT_EQ(CallCell(0), kAlphaAnswer);
  EXPECT_EQ(CallCell(1), kBetaAnswer);
  EXPECT_EQ(CallCell(2), kBetaAnswer + 1);
  // The handles are taken while the libraries are loaded; after the release GetModuleHandleA would
  // return null for both.
  const uint32_t alpha = Handle(GetModuleHandleA(kAlpha.c_str()));
  const uint32_t beta = Handle(GetModuleHandleA(kBeta.c_str()));
  EXPECT_EQ(RegisterEntries(), (std::vector<uint32_t>{frame::kGroupMarker, alpha, beta}));
  frame::ReleaseBoundModules();
  EXPECT_EQ(freedModules, (std::vector<uint32_t>{beta, alpha}));
  EXPECT_FALSE(IsLoaded(kAlpha));
  EXPECT_FALSE(IsLoaded(kBeta));
}

TEST_F(FrameBinding, ReleaseFreesOnlyTheNewestGroup) {
  ASSERT_EQ(Bind(TableBuilder().Library(kAlpha).Function(Cell(0), "FixtureAnswer").End().Bytes()).code, 3);
  // Library records without functions are valid and still take a reference. The alpha library is
  // now loaded twice, once for each group.
  ASSERT_EQ(Bind(TableBuilder().Library(kBeta).Library(kAlpha).End().Bytes()).code, 3);
  const uint32_t alpha = Handle(GetModuleHandleA(kAlpha.c_str()));
  const uint32_t beta = Handle(GetModuleHandleA(kBeta.c_str()));
  // Each 1 is a group marker. Release works back from the end through the newest marker: alpha,
  // beta and the second marker go, and the first two entries stay. Alpha has the same handle in
  // both groups, because loading a loaded module returns the same handle.
  EXPECT_EQ(RegisterEntries(), (std::vector<uint32_t>{1, alpha, 1, beta, alpha}));

  frame::ReleaseBoundModules();
  EXPECT_EQ(freedModules, (std::vector<uint32_t>{alpha, beta}));
  EXPECT_EQ(RegisterEntries(), (std::vector<uint32_t>{1, alpha}));
  EXPECT_TRUE(IsLoaded(kAlpha)) << "the older group's reference was given back";
  EXPECT_FALSE(IsLoaded(kBeta));
  EXPECT_EQ(CallCell(0), kAlphaAnswer);
}

// With 1022 of 1023 entries counted as used, the marker takes the last one and the handle of the
// library just loaded finds no room. That module is in no group, so no later release would free
// it: the binding must free it itself. The marker stays.
TEST_F(FrameBinding, AFullRegisterFailsTheBindingAndFreesTheNewModule) {
  // Room for the marker only.
  services.moduleRegister->usedBytes = (1023 - 1) * 4;
  const auto table = TableBuilder().Library(kAlpha).Function(Cell(0), "FixtureAnswer").End().Bytes();
  const BindResult result = Bind(table);
  EXPECT_EQ(result.code, frame::kBindRegisterFull);
  EXPECT_EQ(NameIn(table, result), kAlpha);
  EXPECT_EQ(services.moduleRegister->usedBytes, 1023u * 4);
  EXPECT_FALSE(IsLoaded(kAlpha));
  EXPECT_EQ(services.boundCells[0], 0u);
  // Not even the marker fits now.
  EXPECT_EQ(Bind(table).code, frame::kBindRegisterFull);
  EXPECT_EQ(services.moduleRegister->usedBytes, 1023u * 4);
  // The counted entries were never filled by this test, so the register is emptied by hand before
  // TearDown would release them as if they held modules.
  services.moduleRegister->usedBytes = 0;
}

// A second reading of the format, written from its description: the code
// and failing name (as an offset into the table, or -1) that a table gives.
// Whether a name loads or resolves is the system's answer, asked here too
// (a mutated name may still load: "fixture_alpha" finds fixture_alpha.dll).
struct Expected {
  uint8_t code;
  int32_t nameOffset;
};

// The offsets a table may name, taken from the service table's layout: the
// byte offset of each element of its bound area, nothing in between.
bool NamesABoundCell(uint32_t offset) {
  // Comparing against the address of each element needs no range or alignment arithmetic on the
  // offset, so even the largest values cannot wrap into a match.
  const auto table = reinterpret_cast<uintptr_t>(&services);
  for (const uint32_t& cell : services.boundCells)
    if (reinterpret_cast<uintptr_t>(&cell) - table == offset) return true;
  return false;
}

class ReferenceReader {
 public:
  // Only a reference to the table is kept, so the table must outlive the reader.
  explicit ReferenceReader(const std::vector<uint8_t>& table) : t_(table) {}
  // loaded_ has one entry for each successful load, repeats included, so every reference the
  // reader took is given back.
  ~ReferenceReader() {
    for (HMODULE module : loaded_) FreeLibrary(module);
  }

  // The outer loop handles the end kinds and library records; the inner one consumes function
  // records until another kind byte appears and hands that byte back to the outer loop. last holds
  // the offset of the latest complete name across both loops, ready for any failure.
  Expected Read() {
    int32_t last = -1;
    if (at_ >= t_.size()) return {100, last};
    uint8_t kind = t_[at_++];
    for (;;) {
      if (kind == 0 || kind == 3) return {kind, -1};
      // Kind 2 gets here only as the table's first byte, a function with no library to resolve it
      // in; later ones are consumed by the inner loop.
      if (kind != 1) return {100, last};
      if (!Name(last)) return {100, last};
      HMODULE library = LoadLibraryA(Text(last));
      if (library == nullptr) return {101, last};
      loaded_.push_back(library);
      for (;;) {
        if (at_ >= t_.size()) return {100, last};
        kind = t_[at_++];
        if (kind != 2) break;
        // at_ never exceeds the size, so the subtraction cannot wrap.
        if (t_.size() - at_ < 4) return {100, last};
        const uint32_t cell = harness::ReadLe32(&t_[at_]);
        at_ += 4;
        // The order decides the result. The name is read before the offset is judged, so a bad
        // cell reports its own function's name; the offset is judged before the lookup, so a bad
        // cell with a missing function gives 100, not 102.
        if (!Name(last)) return {100, last};
        if (!NamesABoundCell(cell)) return {100, last};
        if (GetProcAddress(library, Text(last)) == nullptr) return {102, last};
      }
    }
  }

 private:
  const char* Text(int32_t offset) const { return reinterpret_cast<const char*>(&t_[offset]); }
  // On a missing zero the caller's offset is left alone, so the error still names the previous
  // record. An empty name is accepted, with its offset at the zero byte.
  bool Name(int32_t& offset) {
    const size_t start = at_;
    while (at_ < t_.size() && t_[at_] != 0) ++at_;
    if (at_ >= t_.size()) return false;
    offset = static_cast<int32_t>(start);
    ++at_;
    return true;
  }

  const std::vector<uint8_t>& t_;
  size_t at_ = 0;
  std::vector<HMODULE> loaded_;
};

std::vector<uint8_t> RandomTable(std::mt19937& random) {
  std::uniform_int_distribution<int> pick(0, 99);
  TableBuilder builder;
  const int groups = pick(random) % 4;
  for (int g = 0; g < groups; ++g) {
    builder.Library(pick(random) < 50 ? kAlpha : kBeta);
    const int functions = pick(random) % 4;
    for (int f = 0; f < functions; ++f) {
      const int roll = pick(random);
      // Rolls below 80 pick a real cell; the rest take a random 32-bit offset, which hardly ever
      // names one.
      const uint32_t cell = roll < 80 ? Cell(pick(random) % frame::kBoundCellCount) : static_cast<uint32_t>(random());
      // One roll in ten asks for a missing function: 30 gives a real cell with a missing name, 31
      // FixtureAnswer, 32 FixtureAnswerPlusOne, and 90 a random offset with a missing name.
      builder.Function(cell, roll % 10 == 0 ? "Missing" : (roll % 2 ? "FixtureAnswer" : "FixtureAnswerPlusOne"));
    }
  }
  std::vector<uint8_t> table = (pick(random) < 90 ? builder.End() : builder.Byte(0)).Bytes();
  // Mutations: flipped bytes, cut-off ends.
  const int mutations = pick(random) % 4;
  // A cut at position 0 empties the table, and the next position is taken modulo its size, so the
  // loop must stop there.
  for (int m = 0; m < mutations && !table.empty(); ++m) {
    const size_t at = random() % table.size();
    switch (pick(random) % 3) {
      case 0: table[at] = static_cast<uint8_t>(random()); break;
      case 1: table.resize(at); break;
      // Values from 0 to 4 cover the known kinds and one unknown, so record structure is disturbed
      // far more often than by fully random bytes.
      default: table[at] = static_cast<uint8_t>(pick(random) % 5); break;
    }
  }
  return table;
}

TEST_F(FrameBinding, RandomTablesBeforeAGuardPageAgreeWithTheReference) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const uint32_t page = system.dwPageSize;
  auto* pages = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(pages, nullptr);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(pages + page, page, PAGE_NOACCESS, &old));

  std::mt19937 random(20261213);
  // Missing libraries are left out: every failed LoadLibrary walks the
  // search path, which is slow and says nothing new here.
  for (int round = 0; round < 3000; ++round) {
    const std::vector<uint8_t> table = RandomTable(random);
    uint8_t* placed = pages + page - table.size();
    std::memcpy(placed, table.data(), table.size());
    ReferenceReader reference(table);
    const Expected expected = reference.Read();
    const BindResult result = frame::BindTable(placed, static_cast<uint32_t>(table.size()));
    const int32_t nameOffset =
        result.failingName == nullptr
            ? -1
            : static_cast<int32_t>(reinterpret_cast<const uint8_t*>(result.failingName) - placed);
    ASSERT_EQ(result.code, expected.code) << "round " << round;
    if (result.code >= 100) ASSERT_EQ(nameOffset, expected.nameOffset) << "round " << round;
    frame::ReleaseBoundModules();
    ASSERT_EQ(services.moduleRegister->usedBytes, 0u) << "round " << round;
  }
  VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace
