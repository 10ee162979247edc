// The five exports of calvex.dll, loaded by name from the built file.
#include <windows.h>

#include <psapi.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "stdcall_probe.h"
#include "temp_folder.h"
#include "test_paths.h"
#include "x87.h"

namespace {

using testsupport::CallStdcall;
using testsupport::DeliverablePath;

// Calls the exports through function pointers, so what is tested is the built library as the
// loader maps it. Bind fills one table of pointers for one mapping: most tests share the suite's
// table, and the relocation test binds a second one and runs the same case list over it through
// ExpectCases. Quotients depend on the calling thread's x87 control word, so each test that checks
// one first executes finit, and the tests that then change the word do so on purpose.
constexpr int32_t kMin = INT32_MIN;
constexpr int32_t kMax = INT32_MAX;
// The address range the relocation test keeps occupied, and where its copy must not land.
constexpr uintptr_t kPreferredBase = 0x10000000;

using Operation = int32_t(__stdcall*)(const int32_t*, const int32_t*);
using Query = int32_t(__stdcall*)();

// The four operations, named by an enumerator so that a misspelt case
// does not compile instead of silently testing another function.
enum class Op { Add, Sub, Mul, Div };

// These strings only label failures here; Bind spells the export names again for its lookups. The
// final return is for a value outside the enumerators.
const char* Name(Op op) {
  switch (op) {
    case Op::Add: return "MathAdd";
    case Op::Sub: return "MathSub";
    case Op::Mul: return "MathMul";
    case Op::Div: return "MathDiv";
  }
  return "?";
}

// Does not own the module: there is no destructor, so whoever loaded the library releases it. The
// pointers hold only while that mapping exists.
struct Calvex {
  HMODULE module = nullptr;
  Query isInitialized = nullptr;
  Operation add = nullptr, sub = nullptr, mul = nullptr, div = nullptr;

  Operation Get(Op op) const {
    switch (op) {
      case Op::Add: return add;
      case Op::Sub: return sub;
      case Op::Mul: return mul;
      case Op::Div: return div;
    }
    return nullptr;
  }
};

// Does not check the lookups. A missing export becomes a null pointer, which
// LoadWithEveryExportInsideTheMappedImage reports by name.
Calvex Bind(HMODULE module) {
  Calvex calvex;
  calvex.module = module;
  calvex.isInitialized = reinterpret_cast<Query>(GetProcAddress(module, "IsInitialized"));
  calvex.add = reinterpret_cast<Operation>(GetProcAddress(module, "MathAdd"));
  calvex.sub = reinterpret_cast<Operation>(GetProcAddress(module, "MathSub"));
  calvex.mul = reinterpret_cast<Operation>(GetProcAddress(module, "MathMul"));
  calvex.div = reinterpret_cast<Operation>(GetProcAddress(module, "MathDiv"));
  return calvex;
}

class CalvexExports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { library_ = Bind(LoadLibraryA(DeliverablePath("calvex.dll").c_str())); }
  static Calvex library_;
};
Calvex CalvexExports::library_;

// Keeps an address range from being mapped while it lives; a range that
// is already in use (the library itself, say) stays out of reach anyway.
class ScopedReservation {
 public:
  // Reserves addresses without committing memory. If the range is taken, the result is null and
  // the object simply holds nothing.
  ScopedReservation(uintptr_t address, size_t size)
      : block_(VirtualAlloc(reinterpret_cast<void*>(address), size, MEM_RESERVE, PAGE_NOACCESS)) {}
  ~ScopedReservation() {
    // MEM_RELEASE demands a size of 0 and the exact base address that VirtualAlloc returned.
    if (block_ != nullptr) VirtualFree(block_, 0, MEM_RELEASE);
  }
  // A copy would release the same block a second time.
  ScopedReservation(const ScopedReservation&) = delete;
  ScopedReservation& operator=(const ScopedReservation&) = delete;

 private:
  void* block_;
};

// Expected values follow x87 arithmetic. Sums and products keep the low 32 bits: 65536 * 32768 is
// 2^31, which reads as kMin. Quotients are rounded, not truncated: 7 / 2 = 3.5 gives 4, while 5 /
// 2 = 2.5 gives the even 2. A quotient that fits no int32_t, such as 5 / 0 or kMin / -1, gives
// kMin, the value x87 stores for an invalid conversion.
struct BinaryCase {
  Op op;
  int32_t first, second, expected;
};

// Round to nearest, ties to even: the state the library's load step leaves.
const BinaryCase kCases[] = {
    {Op::Add, 3, 4, 7},         {Op::Add, kMax, 1, kMin},
    {Op::Add, kMin, -1, kMax},  {Op::Add, -5, 5, 0},
    {Op::Sub, 3, 4, -1},        {Op::Sub, kMin, 1, kMax},
    {Op::Sub, kMax, -1, kMin},  {Op::Sub, 0, kMin, kMin},
    {Op::Mul, 3, 4, 12},        {Op::Mul, -3, 4, -12},
    {Op::Mul, 65536, 65536, 0}, {Op::Mul, 65536, 32768, kMin},
    {Op::Mul, kMin, -1, kMin},  {Op::Mul, kMax, kMax, 1},
    {Op::Div, 7, 2, 4},         {Op::Div, 5, 2, 2},
    {Op::Div, -7, 2, -4},       {Op::Div, -5, 2, -2},
    {Op::Div, 3, 2, 2},         {Op::Div, 1, 2, 0},
    {Op::Div, -1, 2, 0},        {Op::Div, 2, 3, 1},
    {Op::Div, 1, 3, 0},         {Op::Div, 100, 7, 14},
    {Op::Div, 12, 4, 3},        {Op::Div, kMax, 2, 1073741824},
    {Op::Div, kMin, 1, kMin},   {Op::Div, kMax, kMin, -1},
    {Op::Div, 5, 0, kMin},      {Op::Div, -5, 0, kMin},
    {Op::Div, 0, 0, kMin},      {Op::Div, kMin, -1, kMin},
};

// The caller must have set round to nearest with exceptions masked, or the division cases do not
// hold.
void ExpectCases(const Calvex& calvex, const char* where) {
  for (const BinaryCase& c : kCases) {
    // The exports take addresses, so each call gets local copies; comparing them with the table
    // afterwards reveals a write through either pointer.
    const int32_t first = c.first, second = c.second;
    EXPECT_EQ(calvex.Get(c.op)(&first, &second), c.expected)
        << where << ": " << Name(c.op) << "(" << c.first << ", " << c.second << ")";
    EXPECT_EQ(first, c.first) << Name(c.op) << " wrote its first operand";
    EXPECT_EQ(second, c.second) << Name(c.op) << " wrote its second operand";
  }
}

// The loader chooses the address: Wine 8 keeps the preferred base, while
// Windows (and Wine 10) map a dynamic-base library at a randomised one.
// The preferred base is a field of the file, checked below.
TEST_F(CalvexExports, LoadWithEveryExportInsideTheMappedImage) {
  ASSERT_NE(library_.module, nullptr) << "LoadLibrary failed: " << GetLastError();
  MODULEINFO mapped{};
  ASSERT_TRUE(GetModuleInformation(GetCurrentProcess(), library_.module, &mapped, sizeof mapped)) << GetLastError();
  const auto base = reinterpret_cast<uintptr_t>(mapped.lpBaseOfDll);
  const struct {
    const char* name;
    const void* function;
  } exports[] = {
      {"IsInitialized", reinterpret_cast<const void*>(library_.isInitialized)},
      {"MathAdd", reinterpret_cast<const void*>(library_.add)},
      {"MathSub", reinterpret_cast<const void*>(library_.sub)},
      {"MathMul", reinterpret_cast<const void*>(library_.mul)},
      {"MathDiv", reinterpret_cast<const void*>(library_.div)},
  };
  for (const auto& e : exports) {
    ASSERT_NE(e.function, nullptr) << e.name;
    const auto at = reinterpret_cast<uintptr_t>(e.function);
    // The first test guarantees that the unsigned subtraction cannot wrap, and subtracting avoids
    // base + SizeOfImage, which could overflow 32 bits. An address equal to the base is refused
    // too, as the image's headers begin there.
    EXPECT_TRUE(at > base && at - base < mapped.SizeOfImage) << e.name << " lies outside the mapped library";
  }
}

TEST_F(CalvexExports, ComputeEachCaseInTheInitialisedX87State) {
  // Sets round to nearest, masks all exceptions and empties the register stack. With exceptions
  // masked, a division by zero yields a value instead of a trap.
  __asm__ volatile("finit");
  ExpectCases(library_, "as loaded");
}

TEST_F(CalvexExports, IsInitializedAlwaysAnswersOne) {
  EXPECT_EQ(library_.isInitialized(), 1);
  const int32_t zero = 0;
  library_.div(&zero, &zero);  // leaves x87 flags set; the answer must not care
  EXPECT_EQ(library_.isInitialized(), 1);
}

TEST_F(CalvexExports, MathDivFollowsTheThreadsRoundingControl) {
  // Ties and signs tell the modes apart: -7 / 2 = -3.5 gives -4 to nearest, but -3 both toward
  // zero and up; -1 / 2 gives -1 only when rounding down.
  struct RoundingCase {
    const char* mode;
    uint16_t rounding;
    int32_t first, second, expected;
  };
  const RoundingCase cases[] = {
      {"nearest", testsupport::kRoundNearest, 7, 2, 4},
      {"nearest", testsupport::kRoundNearest, -7, 2, -4},
      {"toward zero", testsupport::kRoundTowardZero, 7, 2, 3},
      {"toward zero", testsupport::kRoundTowardZero, -7, 2, -3},
      {"toward zero", testsupport::kRoundTowardZero, 2, 3, 0},
      {"down", testsupport::kRoundDown, -1, 2, -1},
      {"down", testsupport::kRoundDown, 7, 2, 3},
      {"down", testsupport::kRoundDown, 1, 3, 0},
      {"up", testsupport::kRoundUp, 1, 3, 1},
      {"up", testsupport::kRoundUp, -7, 2, -3},
      {"up", testsupport::kRoundUp, -1, 2, 0},
  };
  __asm__ volatile("finit");
  for (const RoundingCase& c : cases) {
    // Lives for one pass of the loop, so each case sets its mode after the previous object is
    // gone.
    testsupport::ScopedRounding rounding(c.rounding);
    EXPECT_EQ(library_.div(&c.first, &c.second), c.expected) << c.mode << ": " << c.first << " / " << c.second;
    // Only the rounding bits are compared. A division that switched the mode for its own
    // conversion and left it switched would fail here.
    EXPECT_EQ(testsupport::ReadControlWord() & testsupport::kRoundingMask, c.rounding)
        << "MathDiv changed the control word";
  }
}

TEST_F(CalvexExports, MathDivUsesThe53BitPrecisionOfNewThreadsToo) {
  __asm__ volatile("finit");
  // Same as the word finit sets, 0x037F, except that precision control selects 53 bits instead of
  // 64.
  testsupport::WriteControlWord(0x027F);
  const int32_t first = 7, second = 2, big = kMax, three = 3;
  EXPECT_EQ(library_.div(&first, &second), 4);
  // 2147483647 / 3 is 715827882.33, so the expected result is the nearest integer below.
  EXPECT_EQ(library_.div(&big, &three), 715827882);
  // Keeps the reduced precision from leaking into later tests on this thread.
  __asm__ volatile("finit");
}

TEST_F(CalvexExports, BothOperandsAtOneAddress) {
  struct SameCase {
    Op op;
    int32_t operand, expected;
  };
  const SameCase cases[] = {
      {Op::Sub, 12345, 0}, {Op::Sub, kMin, 0}, {Op::Div, 7, 1},   {Op::Div, kMin, 1},
      {Op::Div, 0, kMin},  {Op::Add, 21, 42},  {Op::Mul, -9, 81},
  };
  __asm__ volatile("finit");
  for (const SameCase& c : cases) {
    const int32_t operand = c.operand;
    EXPECT_EQ(library_.Get(c.op)(&operand, &operand), c.expected) << Name(c.op) << " of " << c.operand;
    EXPECT_EQ(operand, c.operand);
  }
}

TEST_F(CalvexExports, KeepTheStdcallContract) {
  // With operands 7 and 3 the four operations give 10, 4, 21 and 2, the last from 2.33. The
  // argument count matters because a stdcall callee removes its own arguments: two pointers are 8
  // bytes, and IsInitialized takes none.
  struct ContractCase {
    const char* name;
    const void* function;
    uint32_t arguments;
    uint32_t expected;
  };
  const ContractCase cases[] = {
      {"IsInitialized", reinterpret_cast<const void*>(library_.isInitialized), 0, 1},
      {"MathAdd", reinterpret_cast<const void*>(library_.add), 2, 10},
      {"MathSub", reinterpret_cast<const void*>(library_.sub), 2, 4},
      {"MathMul", reinterpret_cast<const void*>(library_.mul), 2, 21},
      {"MathDiv", reinterpret_cast<const void*>(library_.div), 2, 2},
  };
  __asm__ volatile("finit");
  const int32_t first = 7, second = 3;
  for (const ContractCase& c : cases) {
    const testsupport::StdcallRecord record = CallStdcall(c.function, &first, &second, c.arguments);
    EXPECT_EQ(record.result, c.expected) << c.name;
    EXPECT_EQ(record.stackBytesLeft, 0) << c.name << " removed the wrong number of argument bytes";
    // The calling convention obliges a callee to preserve these four registers, so each marker
    // must come back unchanged.
    EXPECT_EQ(record.ebx, testsupport::kEbxMarker) << c.name;
    EXPECT_EQ(record.esi, testsupport::kEsiMarker) << c.name;
    EXPECT_EQ(record.edi, testsupport::kEdiMarker) << c.name;
    EXPECT_EQ(record.ebp, testsupport::kEbpMarker) << c.name;
    // The integer result travels in eax, so a function that computes on the x87 stack must pop
    // everything it pushed.
    EXPECT_EQ(record.x87TopAfter, record.x87TopBefore) << c.name << " changed the x87 stack depth";
    EXPECT_EQ(record.valueBelow, testsupport::kValueBelow) << c.name << " disturbed the x87 stack";
    EXPECT_EQ(first, 7);
    EXPECT_EQ(second, 3);
  }
}

// A second copy is mapped apart from the first, and the preferred base is
// kept taken, so the copy runs relocated wherever the first one went.
TEST_F(CalvexExports, GiveTheSameResultsWhenMappedElsewhere) {
  // Must come before LoadLibraryA, and being declared first it outlives the copy's whole use.
  // Occupying part of the range is enough to keep an image from being mapped there.
  ScopedReservation preferred(kPreferredBase, 0x10000);
  // A separate file under another name, because loading a library that is already loaded returns
  // the existing module instead of mapping it again.
  const std::string copy = harness::FreshTempFolder("calvex-relocated") + "\\calvex_relocated_copy.dll";
  ASSERT_TRUE(CopyFileA(DeliverablePath("calvex.dll").c_str(), copy.c_str(), FALSE));
  HMODULE moved = LoadLibraryA(copy.c_str());
  ASSERT_NE(moved, nullptr) << GetLastError();
  EXPECT_NE(moved, library_.module);
  EXPECT_NE(reinterpret_cast<uintptr_t>(moved), kPreferredBase);
  const Calvex relocated = Bind(moved);
  __asm__ volatile("finit");
  EXPECT_EQ(relocated.isInitialized(), 1);
  ExpectCases(relocated, "relocated");
  // The copy has to be unmapped before its file can be deleted.
  FreeLibrary(moved);
  DeleteFileA(copy.c_str());
}

}  // namespace
