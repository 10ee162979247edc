// export_ticks: ticks per call of each export of calvex.dll against a
// minimal routine of the same instructions at the same alignment, the two
// timed alternately in one run, from the same call sites. The exports are
// called at the addresses the library gives, never through an import
// thunk, which would add a jump to every call.
//
//   export_ticks [rounds]
//
// Each round times a batch of calls to the export and a batch to its
// minimal routine, in turn first; a ratio is the median over the rounds of
// export ticks / minimal ticks. A calibration first times the minimal add
// with a locked no-op put in front against the plain one: a machine that
// times calls truly shows the locked operation many times over, while an
// emulator's tick counter barely sees it. Under kLeastLockedRatio the
// machine cannot resolve the difference, and the ratios mean nothing.
// Exit status 0 once the verdict is printed, 1 when the library or an
// export is missing or no code can be placed, 2 for a usage error.
//
// What makes the comparison fair, both measured on a machine with 32-bit
// mode: a call's ticks depend on where its target lies, relative to the
// loop that calls it, as well as on what its instructions do. With the
// loop compiled into the program and each minimal routine at the start of
// a line of its own, the same five instructions ran at 2.3 ticks as the
// minimal add and 3.5 as the minimal sub, from the same loop, and the two
// compilers laid the loops out differently. So both are timed by the one
// loop below, written once in assembly, and each minimal routine runs from
// a copy whose address agrees with its export's in the low 16 bits: the
// same offset in its cache line and its page.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
// The timing loops: `batches` times eight calls of `routine`, in ticks.
uint64_t __cdecl TimeNullaryCalls(const void* routine, uint32_t batches);
uint64_t __cdecl TimeBinaryCalls(const void* routine, const int32_t* first, const int32_t* second, uint32_t batches);
// The minimal routines, as bytes: never run where they lie, only copied.
extern const uint8_t MinimalIsInitialized[], MinimalIsInitializedEnd[];
extern const uint8_t MinimalAdd[], MinimalAddEnd[];
extern const uint8_t MinimalSub[], MinimalSubEnd[];
extern const uint8_t MinimalMul[], MinimalMulEnd[];
extern const uint8_t MinimalDiv[], MinimalDivEnd[];
extern const uint8_t LockedAdd[], LockedAddEnd[];
}

__asm__(
    ".text\n"
    ".p2align 6\n"
    "_TimeNullaryCalls:\n"
    "  pushl %ebx\n"
    "  pushl %ebp\n"
    "  movl 12(%esp), %ebx\n"
    "  movl 16(%esp), %ebp\n"
    "  rdtsc\n"
    "  pushl %edx\n"
    "  pushl %eax\n"
    "  .p2align 4\n"
    "1:\n"
    "  call *%ebx\n  call *%ebx\n  call *%ebx\n  call *%ebx\n"
    "  call *%ebx\n  call *%ebx\n  call *%ebx\n  call *%ebx\n"
    "  decl %ebp\n"
    "  jnz 1b\n"
    "  rdtsc\n"
    "  popl %ecx\n"
    "  subl %ecx, %eax\n"
    "  popl %ecx\n"
    "  sbbl %ecx, %edx\n"
    "  popl %ebp\n"
    "  popl %ebx\n"
    "  ret\n"
    ".p2align 6\n"
    "_TimeBinaryCalls:\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  pushl %ebp\n"
    "  movl 20(%esp), %ebx\n"
    "  movl 24(%esp), %esi\n"
    "  movl 28(%esp), %edi\n"
    "  movl 32(%esp), %ebp\n"
    "  rdtsc\n"
    "  pushl %edx\n"
    "  pushl %eax\n"
    "  .p2align 4\n"
    "1:\n"
    "  pushl %edi\n  pushl %esi\n  call *%ebx\n"
    "  pushl %edi\n  pushl %esi\n  call *%ebx\n"
    "  pushl %edi\n  pushl %esi\n  call *%ebx\n"
    "  pushl %edi\n  pushl %esi\n  call *%ebx\n"
    "  pushl %edi\n  pushl %esi\n  call *%ebx\n"
    "  pushl %edi\n  pushl %esi\n  call *%ebx\n"
    "  pushl %edi\n  pushl %esi\n  call *%ebx\n"
    "  pushl %edi\n  pushl %esi\n  call *%ebx\n"
    "  decl %ebp\n"
    "  jnz 1b\n"
    "  rdtsc\n"
    "  popl %ecx\n"
    "  subl %ecx, %eax\n"
    "  popl %ecx\n"
    "  sbbl %ecx, %edx\n"
    "  popl %ebp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  ret\n"
    // The least each export can be done in, reading the first operand, then
    // the second; the divide waits after its store, as the export does.
    // LockedAdd is MinimalAdd behind a locked no-op on the stack.
    ".section .rdata,\"dr\"\n"
    "_MinimalIsInitialized:\n"
    "  movl $1, %eax\n"
    "  ret\n"
    "_MinimalIsInitializedEnd:\n"
    "_MinimalAdd:\n"
    "  movl 4(%esp), %eax\n"
    "  movl (%eax), %eax\n"
    "  movl 8(%esp), %edx\n"
    "  addl (%edx), %eax\n"
    "  ret $8\n"
    "_MinimalAddEnd:\n"
    "_MinimalSub:\n"
    "  movl 4(%esp), %eax\n"
    "  movl (%eax), %eax\n"
    "  movl 8(%esp), %edx\n"
    "  subl (%edx), %eax\n"
    "  ret $8\n"
    "_MinimalSubEnd:\n"
    "_MinimalMul:\n"
    "  movl 4(%esp), %eax\n"
    "  movl (%eax), %eax\n"
    "  movl 8(%esp), %edx\n"
    "  imull (%edx), %eax\n"
    "  ret $8\n"
    "_MinimalMulEnd:\n"
    "_MinimalDiv:\n"
    "  movl 4(%esp), %eax\n"
    "  movl 8(%esp), %edx\n"
    "  fildl (%eax)\n"
    "  fildl (%edx)\n"
    "  fdivrp %st, %st(1)\n"
    "  fistpl 4(%esp)\n"
    "  fwait\n"
    "  movl 4(%esp), %eax\n"
    "  ret $8\n"
    "_MinimalDivEnd:\n"
    "_LockedAdd:\n"
    "  lock orl $0, (%esp)\n"
    "  movl 4(%esp), %eax\n"
    "  movl (%eax), %eax\n"
    "  movl 8(%esp), %edx\n"
    "  addl (%edx), %eax\n"
    "  ret $8\n"
    "_LockedAddEnd:\n"
    ".text\n");

namespace {

constexpr int kDefaultRounds = 101;
constexpr uint32_t kBatches = 2048;  // of kUnrolled calls each, per timing
constexpr int kUnrolled = 8;
constexpr int kLineSize = 64;
constexpr uintptr_t kPlacement = 0x10000;  // the copies agree with their exports below this
constexpr double kLeastLockedRatio = 1.5;
constexpr double kGoal = 1.05;

// Operands whose quotient is exact work for every step of the divide.
const int32_t kFirst = 7;
const int32_t kSecond = 2;

struct Routine {
  const void* code;
  bool binary;
};

struct Pair {
  const char* name;
  const uint8_t* minimal;  // its bytes
  const uint8_t* minimalEnd;
  bool binary;
  Routine exported{};
  Routine yardstick{};
};

// A copy of [bytes, end) in a block of its own, at `offset` from the start
// of the block (allocations start on 64 KiB), the rest of the block int3.
const void* Place(const uint8_t* bytes, const uint8_t* end, uintptr_t offset) {
  const size_t size = static_cast<size_t>(end - bytes);
  auto* block = static_cast<uint8_t*>(VirtualAlloc(nullptr, kPlacement, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (block == nullptr) return nullptr;
  std::memset(block, 0xCC, kPlacement);
  std::memcpy(block + offset, bytes, size);
  DWORD old = 0;
  if (!VirtualProtect(block, kPlacement, PAGE_EXECUTE_READ, &old)) return nullptr;
  FlushInstructionCache(GetCurrentProcess(), block, kPlacement);
  return block + offset;
}

uintptr_t OffsetBelowPlacement(const void* code) { return reinterpret_cast<uintptr_t>(code) % kPlacement; }

double TicksPerCall(const Routine& routine) {
  const uint64_t ticks = routine.binary ? TimeBinaryCalls(routine.code, &kFirst, &kSecond, kBatches)
                                        : TimeNullaryCalls(routine.code, kBatches);
  return static_cast<double>(ticks) / (kBatches * kUnrolled);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Result {
  double export_ticks;
  double minimal_ticks;
  double ratio;
};

// Alternates the two within each round, each first in every other round,
// so that both see the same machine and neither always runs warm.
Result Compare(const Routine& exported, const Routine& minimal, int rounds) {
  TicksPerCall(exported);
  TicksPerCall(minimal);
  std::vector<double> export_ticks, minimal_ticks, ratios;
  for (int round = 0; round < rounds; ++round) {
    double first_timed, second_timed;
    if (round % 2 == 0) {
      first_timed = TicksPerCall(exported);
      second_timed = TicksPerCall(minimal);
    } else {
      second_timed = TicksPerCall(minimal);
      first_timed = TicksPerCall(exported);
    }
    export_ticks.push_back(first_timed);
    minimal_ticks.push_back(second_timed);
    ratios.push_back(first_timed / second_timed);
  }
  return {Median(export_ticks), Median(minimal_ticks), Median(ratios)};
}

int LineOffset(const void* code) { return static_cast<int>(reinterpret_cast<uintptr_t>(code) % kLineSize); }

// One processor and a high priority: the tick counter of one core, and
// fewer interruptions.
void HoldTheProcessor() {
  SetThreadAffinityMask(GetCurrentThread(), 1);
  SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = kDefaultRounds;
  if (argc > 2 || (argc == 2 && (rounds = std::atoi(argv[1])) < 1)) {
    std::fprintf(stderr, "usage: export_ticks [rounds]\n");
    return 2;
  }
  // The copy beside this program: the application's folder comes first.
  const HMODULE library = LoadLibraryA("calvex.dll");
  if (!library) {
    std::fprintf(stderr, "calvex.dll does not load (error %lu)\n", GetLastError());
    return 1;
  }
  Pair pairs[] = {
      {"IsInitialized", MinimalIsInitialized, MinimalIsInitializedEnd, false},
      {"MathAdd", MinimalAdd, MinimalAddEnd, true},
      {"MathSub", MinimalSub, MinimalSubEnd, true},
      {"MathMul", MinimalMul, MinimalMulEnd, true},
      {"MathDiv", MinimalDiv, MinimalDivEnd, true},
  };
  for (Pair& pair : pairs) {
    const void* code = reinterpret_cast<const void*>(GetProcAddress(library, pair.name));
    if (!code) {
      std::fprintf(stderr, "calvex.dll has no export %s\n", pair.name);
      return 1;
    }
    pair.exported = {code, pair.binary};
    pair.yardstick = {Place(pair.minimal, pair.minimalEnd, OffsetBelowPlacement(code)), pair.binary};
    if (!pair.yardstick.code) {
      std::fprintf(stderr, "no room for the minimal routine of %s (error %lu)\n", pair.name, GetLastError());
      return 1;
    }
  }
  // The calibration's two, both where MathAdd lies in its 64 KiB.
  const uintptr_t addOffset = OffsetBelowPlacement(pairs[1].exported.code);
  const Routine locked{Place(LockedAdd, LockedAddEnd, addOffset), true};
  const Routine plain{Place(MinimalAdd, MinimalAddEnd, addOffset), true};
  if (!locked.code || !plain.code) {
    std::fprintf(stderr, "no room for the calibration's routines (error %lu)\n", GetLastError());
    return 1;
  }
  HoldTheProcessor();

  std::printf(
      "ticks per call, median of %d rounds of %u calls each, against a minimal routine of the same "
      "instructions at the export's offset in its 64 KiB\n",
      rounds, kBatches * kUnrolled);
  const Result calibration = Compare(locked, plain, rounds);
  const bool resolves = calibration.ratio >= kLeastLockedRatio;
  std::printf(
      "calibration: a locked no-op added to the minimal add shows as %.2fx (%.1f against %.1f ticks); "
      "at least %.2fx needed\n",
      calibration.ratio, calibration.export_ticks, calibration.minimal_ticks, kLeastLockedRatio);

  std::printf("%-14s %6s %8s %8s %7s\n", "export", "offset", "export", "minimal", "ratio");
  bool within_goal = true;
  for (const Pair& pair : pairs) {
    const Result result = Compare(pair.exported, pair.yardstick, rounds);
    std::printf("%-14s %6d %8.2f %8.2f %6.3fx\n", pair.name, LineOffset(pair.exported.code), result.export_ticks,
                result.minimal_ticks, result.ratio);
    if (result.ratio > kGoal) within_goal = false;
  }

  if (!resolves)
    std::printf(
        "verdict: cannot resolve: this machine's tick counter does not show a locked no-op as %.2fx "
        "(an emulator, say), so the ratios above say nothing about the exports\n",
        kLeastLockedRatio);
  else if (within_goal)
    std::printf("verdict: every export at or under %.2fx its minimal routine\n", kGoal);
  else
    std::printf("verdict: an export over %.2fx its minimal routine\n", kGoal);
  return 0;
}
