// The exports of calvex.dll watched from inside the process: which operand
// each call reads, in what order and how often, and where MathDiv raises an
// x87 exception that the caller has unmasked.
//
// A vectored handler sees every access to the operands: they lie on guard
// pages, each access faults once and disarms its page, and the handler
// records the address, sets the trap flag and, on the single step after the
// access, arms the pages again. The same handler traces a call instruction by
// instruction (the trap flag kept set) and takes the x87 exceptions of a
// watched call, resuming in the probe below.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_paths.h"

namespace {

constexpr DWORD kTrapFlag = 0x100;
constexpr uint16_t kAllMasked = 0x037F;  // the initialised control word
constexpr uint16_t kInvalid = 0x01, kZeroDivide = 0x04, kPrecision = 0x20;
constexpr uint16_t kExceptionFlags = 0x3F;

// The probe writes these; the tests call it from one thread at a time.
extern "C" {
uint32_t watchEsp, watchResult, watchReturned;
uint16_t watchStatusBefore, watchStatusAfter;
// cdecl: calls `function` (stdcall) with (first, second) pushed, the trap
// flag set just before the call when `trace` is not 0. Whatever the callee
// removes, the stack is put back from watchEsp. After the call returns, a
// wait flushes an x87 exception left pending: one the call left behind is
// raised here, in the probe, after watchReturned was set.
uint32_t WatchedCall(const void* function, const int32_t* first, const int32_t* second, uint32_t trace);
void WatchedReturn();   // the call's return address
void WatchedRecover();  // where the handler resumes after an x87 exception
}

__asm__(
    ".text\n"
    "_WatchedCall:\n"
    "  pushl %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl %esp, _watchEsp\n"
    "  movl $0, _watchReturned\n"
    "  fnstsw _watchStatusBefore\n"
    "  movl 20(%esp), %eax\n"
    "  pushl 28(%esp)\n"
    "  pushl 28(%esp)\n"
    "  cmpl $0, 40(%esp)\n"
    "  je 1f\n"
    "  pushfl\n"
    "  orl $0x100, (%esp)\n"
    "  popfl\n"
    "1:\n"
    "  call *%eax\n"
    "_WatchedReturn:\n"
    "  movl $1, _watchReturned\n"
    "  movl %eax, _watchResult\n"
    "  fnstsw _watchStatusAfter\n"
    "  fwait\n"
    "  jmp 2f\n"
    "_WatchedRecover:\n"
    "  fninit\n"
    "2:\n"
    "  movl _watchEsp, %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  movl _watchResult, %eax\n"
    "  ret\n");

uint32_t Top(uint16_t status) { return (status >> 11) & 7; }

// What the handler watches and what it saw.
struct Watch {
  // Guard pages holding the operands.
  void* pages[2] = {nullptr, nullptr};
  const int32_t* first = nullptr;
  const int32_t* second = nullptr;
  bool guarding = false, rearmPending = false;
  std::string reads;  // 'F' first operand, 'S' second, '?' elsewhere in the pages
  // Instruction trace of one call, up to its return.
  bool tracing = false;
  std::vector<uintptr_t> steps;
  // x87 exceptions of a watched call.
  bool catchingX87 = false;
  DWORD x87Code = 0;
  uintptr_t x87Address = 0, x87Eip = 0;
  bool x87AfterReturn = false;
} watch;

void ArmGuards() {
  DWORD old = 0;
  for (void* page : watch.pages) VirtualProtect(page, 4096, PAGE_READWRITE | PAGE_GUARD, &old);
}

void DisarmGuards() {
  DWORD old = 0;
  for (void* page : watch.pages) VirtualProtect(page, 4096, PAGE_READWRITE, &old);
}

bool InPages(uintptr_t address) {
  for (void* page : watch.pages) {
    const auto start = reinterpret_cast<uintptr_t>(page);
    if (address >= start && address - start < 4096) return true;
  }
  return false;
}

bool IsX87Exception(DWORD code) {
  switch (code) {
    case STATUS_FLOAT_DENORMAL_OPERAND:
    case STATUS_FLOAT_DIVIDE_BY_ZERO:
    case STATUS_FLOAT_INEXACT_RESULT:
    case STATUS_FLOAT_INVALID_OPERATION:
    case STATUS_FLOAT_OVERFLOW:
    case STATUS_FLOAT_STACK_CHECK:
    case STATUS_FLOAT_UNDERFLOW: return true;
  }
  return false;
}

LONG CALLBACK Handler(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  CONTEXT& context = *pointers->ContextRecord;
  if (record.ExceptionCode == STATUS_GUARD_PAGE_VIOLATION && watch.guarding && record.NumberParameters >= 2 &&
      InPages(record.ExceptionInformation[1])) {
    const auto address = record.ExceptionInformation[1];
    watch.reads += address == reinterpret_cast<uintptr_t>(watch.first)    ? 'F'
                   : address == reinterpret_cast<uintptr_t>(watch.second) ? 'S'
                                                                          : '?';
    watch.rearmPending = true;
    context.EFlags |= kTrapFlag;  // the faulting access runs again, then traps
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (record.ExceptionCode == STATUS_SINGLE_STEP && (watch.rearmPending || watch.tracing)) {
    if (watch.rearmPending) {
      watch.rearmPending = false;
      ArmGuards();
    }
    context.EFlags &= ~kTrapFlag;
    if (watch.tracing) {
      if (context.Eip == reinterpret_cast<uintptr_t>(&WatchedReturn)) {
        watch.tracing = false;
      } else {
        watch.steps.push_back(context.Eip);
        context.EFlags |= kTrapFlag;
      }
    }
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (watch.catchingX87 && IsX87Exception(record.ExceptionCode)) {
    watch.catchingX87 = false;
    watch.x87Code = record.ExceptionCode;
    watch.x87Address = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
    watch.x87Eip = context.Eip;
    watch.x87AfterReturn = watchReturned != 0;
    context.Eip = reinterpret_cast<uintptr_t>(&WatchedRecover);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

class WatchedCalls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = LoadLibraryA(testsupport::DeliverablePath("calvex.dll").c_str());
    for (void*& page : watch.pages) page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    handler_ = AddVectoredExceptionHandler(1, Handler);
  }
  static void TearDownTestSuite() {
    RemoveVectoredExceptionHandler(handler_);
    for (void* page : watch.pages) VirtualFree(page, 0, MEM_RELEASE);
  }
  void SetUp() override {
    ASSERT_NE(library_, nullptr) << "calvex.dll does not load: " << GetLastError();
    ASSERT_NE(handler_, nullptr);
    ASSERT_NE(watch.pages[0], nullptr);
    ASSERT_NE(watch.pages[1], nullptr);
  }
  static const void* Export(const char* name) { return reinterpret_cast<const void*>(GetProcAddress(library_, name)); }

  // The operands, each on a page of its own, away from the page's start.
  static int32_t* FirstSlot() { return static_cast<int32_t*>(watch.pages[0]) + 100; }
  static int32_t* SecondSlot() { return static_cast<int32_t*>(watch.pages[1]) + 200; }

  static HMODULE library_;
  static PVOID handler_;
};
HMODULE WatchedCalls::library_ = nullptr;
PVOID WatchedCalls::handler_ = nullptr;

// Stand-ins that read out of order or twice: the watch must tell them from
// the exports (what a wrong export would show).
extern "C" int32_t __stdcall SecondThenFirst(const int32_t*, const int32_t*);
extern "C" int32_t __stdcall FirstTwice(const int32_t*, const int32_t*);
__asm__(
    ".text\n"
    "_SecondThenFirst@8:\n"
    "  movl 8(%esp), %eax\n"
    "  movl (%eax), %eax\n"
    "  movl 4(%esp), %edx\n"
    "  addl (%edx), %eax\n"
    "  ret $8\n"
    "_FirstTwice@8:\n"
    "  movl 4(%esp), %edx\n"
    "  movl (%edx), %eax\n"
    "  movl 8(%esp), %ecx\n"
    "  addl (%ecx), %eax\n"
    "  addl (%edx), %eax\n"
    "  ret $8\n");

TEST_F(WatchedCalls, EachExportReadsTheFirstOperandThenTheSecondOnceEach) {
  struct ReadCase {
    const char* name;
    const void* function;
    uint32_t expectedResult;
    const char* expectedReads;
  };
  const ReadCase cases[] = {
      {"IsInitialized", Export("IsInitialized"), 1, ""},
      {"MathAdd", Export("MathAdd"), 10, "FS"},
      {"MathSub", Export("MathSub"), 4, "FS"},
      {"MathMul", Export("MathMul"), 21, "FS"},
      {"MathDiv", Export("MathDiv"), 2, "FS"},
      {"stand-in reading the second operand first", reinterpret_cast<const void*>(&SecondThenFirst), 10, "SF"},
      {"stand-in reading the first operand twice", reinterpret_cast<const void*>(&FirstTwice), 17, "FSF"},
  };
  __asm__ volatile("finit");
  for (const ReadCase& c : cases) {
    ASSERT_NE(c.function, nullptr) << c.name;
    *FirstSlot() = 7;
    *SecondSlot() = 3;
    watch.first = FirstSlot();
    watch.second = SecondSlot();
    watch.reads.clear();
    ArmGuards();
    watch.guarding = true;
    const uint32_t result = WatchedCall(c.function, FirstSlot(), SecondSlot(), 0);
    watch.guarding = false;
    DisarmGuards();
    EXPECT_EQ(watch.reads, c.expectedReads) << c.name << ": reads in order (F first operand, S second)";
    EXPECT_EQ(result, c.expectedResult) << c.name;
    EXPECT_EQ(*FirstSlot(), 7) << c.name << " wrote its first operand";
    EXPECT_EQ(*SecondSlot(), 3) << c.name << " wrote its second operand";
  }
}

// MathDiv's own instructions, as a call with every exception masked runs
// them one by one: the places where the call itself may raise.
std::vector<uintptr_t> TraceInstructions(const void* function) {
  const int32_t first = 7, second = 2;
  __asm__ volatile("finit");
  watch.steps.clear();
  watch.tracing = true;
  WatchedCall(function, &first, &second, 1);
  watch.tracing = false;
  return watch.steps;
}

bool Contains(const std::vector<uintptr_t>& addresses, uintptr_t address) {
  for (uintptr_t a : addresses)
    if (a == address) return true;
  return false;
}

void SetControlWord(uint16_t word) { __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(word)); }

uint16_t StatusWord() {
  uint16_t status = 0;
  __asm__ volatile("fnstsw %0" : "=m"(status));
  return status;
}

const char* ExceptionName(DWORD code) {
  switch (code) {
    case 0: return "none";
    case STATUS_FLOAT_INVALID_OPERATION: return "invalid operation";
    case STATUS_FLOAT_DIVIDE_BY_ZERO: return "zero divide";
    case STATUS_FLOAT_INEXACT_RESULT: return "precision";
  }
  return "another exception";
}

struct DivCase {
  const char* where;  // the instruction that detects the exception
  int32_t first, second;
  uint16_t unmasked;  // exceptions unmasked in the control word
  DWORD raised;       // 0: none, the call returns `result`
  int32_t result;
};

const DivCase kDivCases[] = {
    {"divide", 5, 0, kZeroDivide, STATUS_FLOAT_DIVIDE_BY_ZERO, 0},
    {"divide", 0, 0, kInvalid, STATUS_FLOAT_INVALID_OPERATION, 0},
    {"divide", 2, 3, kPrecision, STATUS_FLOAT_INEXACT_RESULT, 0},
    {"store", INT32_MIN, -1, kInvalid, STATUS_FLOAT_INVALID_OPERATION, 0},
    {"store", 5, 0, kInvalid, STATUS_FLOAT_INVALID_OPERATION, 0},
    {"store", 7, 2, kPrecision, STATUS_FLOAT_INEXACT_RESULT, 0},
    {"nothing", 12, 4, kInvalid | kZeroDivide | kPrecision, 0, 3},
};

TEST_F(WatchedCalls, MathDivRaisesAnUnmaskedExceptionInsideTheCall) {
  const void* div = Export("MathDiv");
  ASSERT_NE(div, nullptr);
  const std::vector<uintptr_t> own = TraceInstructions(div);
  ASSERT_FALSE(own.empty()) << "the trace saw no instruction of MathDiv";
  ASSERT_EQ(own.front(), reinterpret_cast<uintptr_t>(div)) << "the trace must start at MathDiv's address";
  for (const DivCase& c : kDivCases) {
    const std::string name = "MathDiv(" + std::to_string(c.first) + ", " + std::to_string(c.second) + "), " +
                             ExceptionName(c.raised) + " unmasked, detected at the " + c.where;
    watch.x87Code = 0;
    watch.catchingX87 = true;
    SetControlWord(static_cast<uint16_t>(kAllMasked & ~c.unmasked));
    const int32_t result = static_cast<int32_t>(WatchedCall(div, &c.first, &c.second, 0));
    watch.catchingX87 = false;
    const uint16_t statusBefore = watchStatusBefore, statusAfter = watchStatusAfter;
    const bool returned = watchReturned != 0;
    SetControlWord(kAllMasked);
    EXPECT_EQ(ExceptionName(watch.x87Code), std::string(ExceptionName(c.raised))) << name;
    // Where it was raised is the context's Eip, the waiting instruction
    // that delivered it. The record's address names the x87 instruction
    // that detected it (Wine gives the unit's last instruction pointer):
    // inside MathDiv even for an exception that fires in the caller, so it
    // alone would not tell a late one.
    if (c.raised != 0 && watch.x87Code != 0) {
      EXPECT_FALSE(watch.x87AfterReturn) << name << ": raised after the call had returned " << result;
      EXPECT_TRUE(Contains(own, watch.x87Eip))
          << name << ": raised at 0x" << std::hex << watch.x87Eip << ", none of MathDiv's instructions";
      EXPECT_TRUE(Contains(own, watch.x87Address))
          << name << ": exception address 0x" << std::hex << watch.x87Address << ", none of MathDiv's instructions";
    }
    if (c.raised == 0) EXPECT_EQ(result, c.result) << name;
    if (returned) EXPECT_EQ(Top(statusAfter), Top(statusBefore)) << name << ": returned with the x87 stack deeper";
  }
}

TEST_F(WatchedCalls, MathDivWithEveryExceptionMaskedReturnsAndKeepsTheFlags) {
  struct MaskedCase {
    int32_t first, second, result;
    uint16_t flags;  // the sticky flags the call leaves set
  };
  const MaskedCase cases[] = {
      {5, 0, INT32_MIN, kZeroDivide | kInvalid},  // infinity, then stored
      {0, 0, INT32_MIN, kInvalid},
      {2, 3, 1, kPrecision},
      {INT32_MIN, -1, INT32_MIN, kInvalid},
      {7, 2, 4, kPrecision},
      {12, 4, 3, 0},
  };
  const void* div = Export("MathDiv");
  ASSERT_NE(div, nullptr);
  for (const MaskedCase& c : cases) {
    watch.x87Code = 0;
    watch.catchingX87 = true;
    SetControlWord(kAllMasked);
    const int32_t result = static_cast<int32_t>(WatchedCall(div, &c.first, &c.second, 0));
    watch.catchingX87 = false;
    const uint16_t flags = StatusWord() & kExceptionFlags;
    EXPECT_EQ(watch.x87Code, 0u) << c.first << " / " << c.second << " raised " << ExceptionName(watch.x87Code);
    EXPECT_TRUE(watchReturned) << c.first << " / " << c.second;
    EXPECT_EQ(result, c.result) << c.first << " / " << c.second;
    EXPECT_EQ(flags, c.flags) << c.first << " / " << c.second << ": sticky flags";
    EXPECT_EQ(Top(watchStatusAfter), Top(watchStatusBefore)) << c.first << " / " << c.second;
  }
  SetControlWord(kAllMasked);
}

}  // namespace
