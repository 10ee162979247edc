// What loading and releasing calvex.dll does to the loading process.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "mapped_image.h"
#include "string_counting.h"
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
  __asm__ volatile("fldpi\n\tfld1");      // two values on the stack
  HMODULE calvex = LoadLibraryA(kCalvex.c_str());
  ASSERT_NE(calvex, nullptr);
  const X87State state = ReadX87State();
  EXPECT_EQ(state.control, 0x037F);
  EXPECT_EQ(state.tags, 0xFFFF) << "the register stack is not empty";
  EXPECT_EQ(state.status & 0x38FF, 0) << "exception flags or stack top left set";
  EXPECT_EQ(Divide(calvex, 7, 2), 4);
  FreeLibrary(calvex);
}

// The control word of each new thread as this program's TLS callback sees
// it, kept in a TLS slot of the thread's own (0x10000 | word; 0 where the
// callback did not record it). The loader calls the callback for a new
// thread among the thread-attach notices, before the thread's routine.
// Under Wine it comes after every library's thread-attach step and before
// Wine puts the thread's x87 state back, so it sees what calvex's step
// left, which the thread's routine there cannot; Windows names no order of
// the notices, and there the thread's routine sees the step's work.
DWORD attachWordSlot = TLS_OUT_OF_INDEXES;

void NTAPI RecordControlWordAtThreadAttach(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_ATTACH || attachWordSlot == TLS_OUT_OF_INDEXES) return;
  const uintptr_t recorded = 0x10000u | testsupport::ReadControlWord();
  TlsSetValue(attachWordSlot, reinterpret_cast<LPVOID>(recorded));
}
extern "C" __attribute__((section(".CRT$XLM"), used)) const PIMAGE_TLS_CALLBACK calvexLoadTestThreadAttach =
    RecordControlWordAtThreadAttach;

uint32_t ControlWordAtThreadAttach() {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(TlsGetValue(attachWordSlot)));
}

struct ThreadWords {
  uint32_t atAttach;
  uint16_t atStart;
};

struct ThreadResult {
  HMODULE calvex;
  ThreadWords words;
  uint16_t controlAfterDivide;
  int32_t quotient;
};

DWORD WINAPI RecordControlWords(LPVOID parameter) {
  *static_cast<ThreadWords*>(parameter) = {ControlWordAtThreadAttach(), testsupport::ReadControlWord()};
  return 0;
}

DWORD WINAPI DivideOnNewThread(LPVOID parameter) {
  auto* r = static_cast<ThreadResult*>(parameter);
  r->words = {ControlWordAtThreadAttach(), testsupport::ReadControlWord()};
  testsupport::ScopedRounding truncate(testsupport::kRoundTowardZero);
  r->quotient = Divide(r->calvex, 7, 2);
  r->controlAfterDivide = testsupport::ReadControlWord();
  return 0;
}

::testing::AssertionResult RunThread(LPTHREAD_START_ROUTINE routine, void* parameter) {
  HANDLE thread = CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
  if (thread == nullptr) return ::testing::AssertionFailure() << "no thread: error " << GetLastError();
  const DWORD waited = WaitForSingleObject(thread, 30000);
  CloseHandle(thread);
  if (waited != WAIT_OBJECT_0) return ::testing::AssertionFailure() << "the thread did not end";
  return ::testing::AssertionSuccess();
}

// A thread started after the load has, at its thread-attach notices and at
// the start of its routine, the whole control word that one started before
// the load had there (the system's default for new threads; Wine's is
// 0x027F), not the 0x037F the load leaves on the loading thread, and the
// division follows the thread's own rounding. The two points cover both
// systems: Wine puts a new thread's x87 state back after the notices, so
// there only the notices can show a change made by the library's
// thread-attach step.
TEST(CalvexLoad, ALaterThreadKeepsItsOwnControlWord) {
  ASSERT_EQ(GetModuleHandleA("calvex.dll"), nullptr);
  if (attachWordSlot == TLS_OUT_OF_INDEXES) attachWordSlot = TlsAlloc();
  ASSERT_NE(attachWordSlot, TLS_OUT_OF_INDEXES) << GetLastError();
  ThreadWords beforeLoad{0, 0};
  ASSERT_TRUE(RunThread(&RecordControlWords, &beforeLoad));
  ASSERT_NE(beforeLoad.atAttach, 0u) << "the TLS callback did not run for a new thread";
  HMODULE calvex = LoadLibraryA(kCalvex.c_str());
  ASSERT_NE(calvex, nullptr);
  ThreadResult result{calvex, {0, 0}, 0, 0};
  ASSERT_TRUE(RunThread(&DivideOnNewThread, &result));
  EXPECT_EQ(result.words.atAttach, beforeLoad.atAttach)
      << std::hex << "at the thread-attach notices: 0x" << (result.words.atAttach & 0xFFFF) << " after the load, 0x"
      << (beforeLoad.atAttach & 0xFFFF) << " before it";
  EXPECT_EQ(result.words.atStart, beforeLoad.atStart) << std::hex << "at the thread's start: 0x" << result.words.atStart
                                                      << " after the load, 0x" << beforeLoad.atStart << " before it";
  EXPECT_EQ(result.quotient, 3);
  EXPECT_EQ(result.controlAfterDivide & testsupport::kRoundingMask, testsupport::kRoundTowardZero);
  FreeLibrary(calvex);
}

// Points an export of a loaded module at `replacement` and gives back the
// address it held. Export entries are offsets from the module's base; on a
// 32-bit system the offset may wrap around, as the loader adds it modulo
// 2^32.
void* RedirectExport(HMODULE module, const char* name, void* replacement) {
  auto* base = reinterpret_cast<uint8_t*>(module);
  std::string error;
  const auto entryRva = testsupport::MappedImage(base).ExportEntryRva(name, error);
  EXPECT_TRUE(entryRva) << name << ": " << error;
  if (!entryRva) return nullptr;
  auto* entry = reinterpret_cast<DWORD*>(base + *entryRva);
  void* original = base + *entry;
  DWORD protection = 0;
  VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &protection);
  *entry = static_cast<DWORD>(reinterpret_cast<uintptr_t>(replacement) - reinterpret_cast<uintptr_t>(base));
  VirtualProtect(entry, sizeof *entry, protection, &protection);
  return original;
}

// Counts what calvex allocates and releases while it lives. calvex finds
// the two string functions with GetProcAddress, which reads oleaut32's
// export table; the two entries point at counting wrappers for the scope.
class ScopedStringCounting {
 public:
  ScopedStringCounting() : oleaut_(LoadLibraryA("oleaut32.dll")) {
    testsupport::CountStrings(
        reinterpret_cast<testsupport::AllocateStringFunction>(
            RedirectExport(oleaut_, "SysAllocStringByteLen", reinterpret_cast<void*>(&testsupport::CountingAllocate))),
        reinterpret_cast<testsupport::ReleaseStringFunction>(
            RedirectExport(oleaut_, "SysFreeString", reinterpret_cast<void*>(&testsupport::CountingRelease))));
  }
  ~ScopedStringCounting() {
    using testsupport::stringCounts;
    RedirectExport(oleaut_, "SysAllocStringByteLen", reinterpret_cast<void*>(stringCounts.realAllocate));
    RedirectExport(oleaut_, "SysFreeString", reinterpret_cast<void*>(stringCounts.realRelease));
    FreeLibrary(oleaut_);
  }
  ScopedStringCounting(const ScopedStringCounting&) = delete;
  ScopedStringCounting& operator=(const ScopedStringCounting&) = delete;

  bool counting() const {
    return testsupport::stringCounts.realAllocate != nullptr && testsupport::stringCounts.realRelease != nullptr &&
           reinterpret_cast<void*>(GetProcAddress(oleaut_, "SysFreeString")) ==
               reinterpret_cast<void*>(&testsupport::CountingRelease);
  }

 private:
  HMODULE oleaut_;
};

TEST(CalvexLoad, EveryLoadReleasesWhatItAllocated) {
  using testsupport::stringCounts;
  constexpr int kCycles = 1000;
  {
    ScopedStringCounting counting;
    ASSERT_TRUE(counting.counting());
    for (int i = 0; i < kCycles; ++i) {
      HMODULE calvex = LoadLibraryA(kCalvex.c_str());
      ASSERT_NE(calvex, nullptr) << "cycle " << i;
      ASSERT_EQ(stringCounts.allocations, 2 * (i + 1)) << "cycle " << i << ": the list block and the module register";
      ASSERT_TRUE(FreeLibrary(calvex));
      ASSERT_EQ(GetModuleHandleA("calvex.dll"), nullptr) << "cycle " << i << ": not unloaded";
      ASSERT_EQ(stringCounts.releases, stringCounts.allocations) << "cycle " << i;
      ASSERT_TRUE(testsupport::EveryStringReleasedOnce()) << "cycle " << i;
    }
  }
  EXPECT_NE(GetModuleHandleA("oleaut32.dll"), nullptr) << "oleaut32.dll was released with the library";
}

EntryPoint EntryOf(HMODULE module) {
  // Not const: the entry point is code of the module, called by the tests.
  auto* base = reinterpret_cast<uint8_t*>(module);
  const testsupport::MappedImage image(base);
  EXPECT_TRUE(image.ok()) << image.error();
  return image.ok() ? reinterpret_cast<EntryPoint>(base + image.headers().OptionalHeader.AddressOfEntryPoint) : nullptr;
}

int32_t AskIsInitialized(HMODULE calvex) {
  using Query = int32_t(__stdcall*)();
  return reinterpret_cast<Query>(GetProcAddress(calvex, "IsInitialized"))();
}

// The entry point called by hand with each reason, in an order that undoes
// the load first and redoes it: the answer, what it does to the calling
// thread's x87 unit, and IsInitialized after it. The real unload that
// follows releases the second load's blocks and nothing twice.
TEST(CalvexLoad, EntryPointAnswersEveryReason) {
  using testsupport::stringCounts;
  struct Case {
    const char* what;
    DWORD reason;
    BOOL expected;
    uint16_t controlWordAfter;  // from 0x0F7F before the call
  };
  const Case cases[] = {
      {"process detach", DLL_PROCESS_DETACH, 0, 0x0F7F},
      {"process attach", DLL_PROCESS_ATTACH, 1, 0x037F},
      {"thread attach", DLL_THREAD_ATTACH, 1, 0x0F7F},
      {"thread detach", DLL_THREAD_DETACH, 0, 0x0F7F},
  };
  {
    ScopedStringCounting counting;
    ASSERT_TRUE(counting.counting());
    HMODULE calvex = LoadLibraryA(kCalvex.c_str());
    ASSERT_NE(calvex, nullptr);
    const EntryPoint entry = EntryOf(calvex);
    for (const Case& c : cases) {
      testsupport::WriteControlWord(0x0F7F);
      EXPECT_EQ(entry(calvex, c.reason, nullptr), c.expected) << c.what;
      EXPECT_EQ(testsupport::ReadControlWord(), c.controlWordAfter) << c.what;
      EXPECT_EQ(AskIsInitialized(calvex), 1) << "after " << c.what;
    }
    __asm__ volatile("finit");
    ASSERT_TRUE(FreeLibrary(calvex));
    EXPECT_EQ(GetModuleHandleA("calvex.dll"), nullptr) << "not unloaded";
    EXPECT_EQ(stringCounts.allocations, 4) << "two loads, two blocks each";
    EXPECT_EQ(stringCounts.releases, stringCounts.allocations);
    EXPECT_TRUE(testsupport::EveryStringReleasedOnce());
  }
}

// Mapped without running its entry point, the library's load step never
// ran: IsInitialized answers 1 all the same.
TEST(CalvexLoad, IsInitializedAnswersOneWithoutTheLoadStep) {
  ASSERT_EQ(GetModuleHandleA("calvex.dll"), nullptr);
  HMODULE calvex = LoadLibraryExA(kCalvex.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(calvex, nullptr) << GetLastError();
  EXPECT_EQ(AskIsInitialized(calvex), 1);
  FreeLibrary(calvex);
}

}  // namespace
