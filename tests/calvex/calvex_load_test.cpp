// What loading and releasing calvex.dll does to the loading process.
#include <windows.h>
#include <psapi.h>

#include <cstdint>

#include <gtest/gtest.h>

#include "test_paths.h"
#include "x87.h"

namespace {

using Operation = int32_t(__stdcall*)(const int32_t*, const int32_t*);
using EntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

const std::string kCalvex = testsupport::DeliverablePath("calvex.dll");

struct X87State {
  uint16_t control, status, tags;
};

X87State ReadX87State() {
  uint32_t environment[7] = {};
  __asm__ volatile("fnstenv %0\n\tfldenv %0" : "+m"(environment));
  return {static_cast<uint16_t>(environment[0]), static_cast<uint16_t>(environment[1]),
          static_cast<uint16_t>(environment[2])};
}

int32_t Divide(HMODULE calvex, int32_t first, int32_t second) {
  const auto divide = reinterpret_cast<Operation>(GetProcAddress(calvex, "MathDiv"));
  return divide(&first, &second);
}

TEST(CalvexLoad, LeavesTheLoadingThreadsX87Initialised) {
  ASSERT_EQ(GetModuleHandleA("calvex.dll"), nullptr);
  testsupport::WriteControlWord(0x0F7F);  // truncation, 64-bit precision
  __asm__ volatile("fldpi\n\tfld1");       // two values on the stack
  HMODULE calvex = LoadLibraryA(kCalvex.c_str());
  ASSERT_NE(calvex, nullptr);
  const X87State state = ReadX87State();
  EXPECT_EQ(state.control, 0x037F);
  EXPECT_EQ(state.tags, 0xFFFF) << "the register stack is not empty";
  EXPECT_EQ(state.status & 0x38FF, 0) << "exception flags or stack top left set";
  EXPECT_EQ(Divide(calvex, 7, 2), 4);
  FreeLibrary(calvex);
}

struct ThreadResult {
  HMODULE calvex;
  uint16_t controlAtStart, controlAfterDivide;
  int32_t quotient;
};

DWORD WINAPI DivideOnNewThread(LPVOID parameter) {
  auto* r = static_cast<ThreadResult*>(parameter);
  r->controlAtStart = testsupport::ReadControlWord();
  testsupport::ScopedRounding truncate(testsupport::kRoundTowardZero);
  r->quotient = Divide(r->calvex, 7, 2);
  r->controlAfterDivide = testsupport::ReadControlWord();
  return 0;
}

TEST(CalvexLoad, ALaterThreadKeepsItsOwnControlWord) {
  HMODULE calvex = LoadLibraryA(kCalvex.c_str());
  ASSERT_NE(calvex, nullptr);
  ThreadResult result{calvex, 0, 0, 0};
  HANDLE thread = CreateThread(nullptr, 0, &DivideOnNewThread, &result, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  CloseHandle(thread);
  // Wine starts threads with 0x027F (53-bit precision); Windows with its own
  // default. Either way it is not the library's 0x037F of the loading thread
  // forced onto the new one, and the division follows the thread's choice.
  EXPECT_EQ(result.controlAtStart & testsupport::kRoundingMask, testsupport::kRoundNearest);
  EXPECT_EQ(result.quotient, 3);
  EXPECT_EQ(result.controlAfterDivide & testsupport::kRoundingMask, testsupport::kRoundTowardZero);
  FreeLibrary(calvex);
}

TEST(CalvexLoad, EntryPointAnswersThreadNoticesWithoutEffect) {
  HMODULE calvex = LoadLibraryA(kCalvex.c_str());
  ASSERT_NE(calvex, nullptr);
  const auto* base = reinterpret_cast<const uint8_t*>(calvex);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const auto entry = reinterpret_cast<EntryPoint>(base + nt->OptionalHeader.AddressOfEntryPoint);
  struct Case {
    DWORD reason;
    BOOL expected;
  };
  const Case cases[] = {{DLL_THREAD_ATTACH, 1}, {DLL_THREAD_DETACH, 0}};
  for (const Case& c : cases) {
    testsupport::WriteControlWord(0x0F7F);
    EXPECT_EQ(entry(calvex, c.reason, nullptr), c.expected) << "reason " << c.reason;
    EXPECT_EQ(testsupport::ReadControlWord(), 0x0F7F) << "reason " << c.reason << " touched the x87 unit";
  }
  __asm__ volatile("finit");
  FreeLibrary(calvex);
}

SIZE_T PrivateBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  // Wine reports PrivateUsage as 0; PagefileUsage carries the same figure.
  return counters.PagefileUsage;
}

TEST(CalvexLoad, RepeatedLoadsReleaseWhatEachLoadAllocated) {
  constexpr int kWarmUp = 50, kCycles = 1000;
  for (int i = 0; i < kWarmUp; ++i) FreeLibrary(LoadLibraryA(kCalvex.c_str()));
  const SIZE_T before = PrivateBytes();
  for (int i = 0; i < kCycles; ++i) {
    HMODULE calvex = LoadLibraryA(kCalvex.c_str());
    ASSERT_NE(calvex, nullptr) << "cycle " << i;
    ASSERT_TRUE(FreeLibrary(calvex));
    ASSERT_EQ(GetModuleHandleA("calvex.dll"), nullptr) << "cycle " << i << ": not unloaded";
  }
  const SIZE_T after = PrivateBytes();
  // Each load allocates 4.5 KB; a leak would grow by about 4.5 MB here.
  EXPECT_LT(after, before + 512 * 1024) << "private bytes grew from " << before << " to " << after;
  EXPECT_NE(GetModuleHandleA("oleaut32.dll"), nullptr) << "oleaut32.dll was released with the library";
}

}  // namespace
