// export_ticks: ticks per call of each export of calvex.dll against a
// minimal routine of the same instructions that sits alone at the start of
// a 64-byte cache line, the two timed alternately in one run. The exports
// are called at the addresses the library gives, never through an import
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
// export is missing, 2 for a usage error.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
int32_t __stdcall MinimalIsInitialized();
int32_t __stdcall MinimalAdd(const int32_t* first, const int32_t* second);
int32_t __stdcall MinimalSub(const int32_t* first, const int32_t* second);
int32_t __stdcall MinimalMul(const int32_t* first, const int32_t* second);
int32_t __stdcall MinimalDiv(const int32_t* first, const int32_t* second);
int32_t __stdcall LockedAdd(const int32_t* first, const int32_t* second);
}

// The least each export can be done in, each alone in its own 64-byte line.
// LockedAdd is MinimalAdd behind a locked no-op on the stack.
__asm__(
    ".text\n"
    ".p2align 6\n"
    "_MinimalIsInitialized@0:\n"
    "  movl $1, %eax\n"
    "  ret\n"
    ".p2align 6\n"
    "_MinimalAdd@8:\n"
    "  movl 4(%esp), %eax\n"
    "  movl 8(%esp), %edx\n"
    "  movl (%eax), %eax\n"
    "  addl (%edx), %eax\n"
    "  ret $8\n"
    ".p2align 6\n"
    "_MinimalSub@8:\n"
    "  movl 4(%esp), %eax\n"
    "  movl 8(%esp), %edx\n"
    "  movl (%eax), %eax\n"
    "  subl (%edx), %eax\n"
    "  ret $8\n"
    ".p2align 6\n"
    "_MinimalMul@8:\n"
    "  movl 4(%esp), %eax\n"
    "  movl 8(%esp), %edx\n"
    "  movl (%eax), %eax\n"
    "  imull (%edx), %eax\n"
    "  ret $8\n"
    ".p2align 6\n"
    "_MinimalDiv@8:\n"
    "  movl 4(%esp), %eax\n"
    "  movl 8(%esp), %edx\n"
    "  fildl (%eax)\n"
    "  fildl (%edx)\n"
    "  fdivrp %st, %st(1)\n"
    "  fistpl 4(%esp)\n"
    "  movl 4(%esp), %eax\n"
    "  ret $8\n"
    ".p2align 6\n"
    "_LockedAdd@8:\n"
    "  lock orl $0, (%esp)\n"
    "  movl 4(%esp), %eax\n"
    "  movl 8(%esp), %edx\n"
    "  movl (%eax), %eax\n"
    "  addl (%edx), %eax\n"
    "  ret $8\n");

namespace {

using Nullary = int32_t(__stdcall*)();
using Binary = int32_t(__stdcall*)(const int32_t*, const int32_t*);

constexpr int kDefaultRounds = 101;
constexpr int kBatches = 2048;     // of kUnrolled calls each, per timing
constexpr int kUnrolled = 8;
constexpr int kLineSize = 64;
constexpr double kLeastLockedRatio = 1.5;
constexpr double kGoal = 1.10;

// Operands whose quotient is exact work for every step of the divide.
const int32_t kFirst = 7;
const int32_t kSecond = 2;

struct Pair {
  const char* name;
  Nullary export_nullary;  // one of the two is set
  Binary export_binary;
  Nullary minimal_nullary;
  Binary minimal_binary;
};

uint64_t Ticks() { return __builtin_ia32_rdtsc(); }

// The routine is read through a volatile so that the compiler cannot see
// what it calls: every call is a real indirect call, the same for both.
template <typename Routine, typename... Operands>
double TicksPerCall(Routine routine, Operands... operands) {
  volatile Routine hidden = routine;
  const Routine call = hidden;
  const uint64_t start = Ticks();
  for (int batch = 0; batch < kBatches; ++batch) {
    call(operands...); call(operands...); call(operands...); call(operands...);
    call(operands...); call(operands...); call(operands...); call(operands...);
  }
  return static_cast<double>(Ticks() - start) / (kBatches * kUnrolled);
}

double TimeExport(const Pair& pair) {
  if (pair.export_nullary) return TicksPerCall(pair.export_nullary);
  return TicksPerCall(pair.export_binary, &kFirst, &kSecond);
}

double TimeMinimal(const Pair& pair) {
  if (pair.minimal_nullary) return TicksPerCall(pair.minimal_nullary);
  return TicksPerCall(pair.minimal_binary, &kFirst, &kSecond);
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
Result Compare(const Pair& pair, int rounds) {
  TimeExport(pair);
  TimeMinimal(pair);
  std::vector<double> export_ticks, minimal_ticks, ratios;
  for (int round = 0; round < rounds; ++round) {
    double exported, minimal;
    if (round % 2 == 0) {
      exported = TimeExport(pair);
      minimal = TimeMinimal(pair);
    } else {
      minimal = TimeMinimal(pair);
      exported = TimeExport(pair);
    }
    export_ticks.push_back(exported);
    minimal_ticks.push_back(minimal);
    ratios.push_back(exported / minimal);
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
      {"IsInitialized", nullptr, nullptr, MinimalIsInitialized, nullptr},
      {"MathAdd", nullptr, nullptr, nullptr, MinimalAdd},
      {"MathSub", nullptr, nullptr, nullptr, MinimalSub},
      {"MathMul", nullptr, nullptr, nullptr, MinimalMul},
      {"MathDiv", nullptr, nullptr, nullptr, MinimalDiv},
  };
  for (Pair& pair : pairs) {
    const FARPROC code = GetProcAddress(library, pair.name);
    if (!code) {
      std::fprintf(stderr, "calvex.dll has no export %s\n", pair.name);
      return 1;
    }
    if (pair.minimal_nullary)
      pair.export_nullary = reinterpret_cast<Nullary>(code);
    else
      pair.export_binary = reinterpret_cast<Binary>(code);
  }
  const Pair calibration{"locked no-op", nullptr, LockedAdd, nullptr, MinimalAdd};
  HoldTheProcessor();

  std::printf("ticks per call, median of %d rounds of %d calls each, against a minimal routine alone in its line\n",
              rounds, kBatches * kUnrolled);
  const Result locked = Compare(calibration, rounds);
  const bool resolves = locked.ratio >= kLeastLockedRatio;
  std::printf("calibration: a locked no-op added to the minimal add shows as %.2fx (%.1f against %.1f ticks); "
              "at least %.2fx needed\n",
              locked.ratio, locked.export_ticks, locked.minimal_ticks, kLeastLockedRatio);

  std::printf("%-14s %6s %8s %8s %7s\n", "export", "offset", "export", "minimal", "ratio");
  bool within_goal = true;
  for (const Pair& pair : pairs) {
    const Result result = Compare(pair, rounds);
    const void* code = pair.export_nullary ? reinterpret_cast<const void*>(pair.export_nullary)
                                           : reinterpret_cast<const void*>(pair.export_binary);
    std::printf("%-14s %6d %8.2f %8.2f %6.3fx\n", pair.name, LineOffset(code), result.export_ticks,
                result.minimal_ticks, result.ratio);
    if (result.ratio > kGoal) within_goal = false;
  }

  if (!resolves)
    std::printf("verdict: cannot resolve: this machine's tick counter does not show a locked no-op as %.2fx "
                "(an emulator, say), so the ratios above say nothing about the exports\n",
                kLeastLockedRatio);
  else if (within_goal)
    std::printf("verdict: every export at or under %.2fx its minimal routine\n", kGoal);
  else
    std::printf("verdict: an export over %.2fx its minimal routine\n", kGoal);
  return 0;
}
