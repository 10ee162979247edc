// What loading and releasing calvex.dll does to the loading process.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "pe_image.h"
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

DWORD WINAPI RecordControlWordAtStart(LPVOID parameter) {
  *static_cast<uint16_t*>(parameter) = testsupport::ReadControlWord();
  return 0;
}

DWORD WINAPI DivideOnNewThread(LPVOID parameter) {
  auto* r = static_cast<ThreadResult*>(parameter);
  r->controlAtStart = testsupport::ReadControlWord();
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

// A thread started after the load begins with the whole control word of
// one started before it (the system's default for new threads; Wine's is
// 0x027F), not the 0x037F the load leaves on the loading thread, and the
// division follows the thread's own rounding. Wine puts a new thread's x87
// state back after the thread-attach notices, so there a change made in the
// library's thread-attach step cannot show here; EntryPointAnswersEveryReason
// calls that step by hand.
TEST(CalvexLoad, ALaterThreadKeepsItsOwnControlWord) {
  ASSERT_EQ(GetModuleHandleA("calvex.dll"), nullptr);
  uint16_t beforeLoad = 0;
  ASSERT_TRUE(RunThread(&RecordControlWordAtStart, &beforeLoad));
  HMODULE calvex = LoadLibraryA(kCalvex.c_str());
  ASSERT_NE(calvex, nullptr);
  ThreadResult result{calvex, 0, 0, 0};
  ASSERT_TRUE(RunThread(&DivideOnNewThread, &result));
  EXPECT_EQ(result.controlAtStart, beforeLoad)
      << std::hex << "0x" << result.controlAtStart << " after the load, 0x" << beforeLoad << " before it";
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
  const auto image = testsupport::ReadMappedImage(base, error);
  const auto exports = image ? testsupport::ReadExports(*image, error) : std::nullopt;
  const auto entryRva = exports ? testsupport::ExportEntryRva(*exports, name) : std::nullopt;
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
        reinterpret_cast<testsupport::AllocateStringFunction>(RedirectExport(
            oleaut_, "SysAllocStringByteLen", reinterpret_cast<void*>(&testsupport::CountingAllocate))),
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
  std::string error;
  const auto image = testsupport::ReadMappedImage(base, error);
  EXPECT_TRUE(image) << error;
  return image ? reinterpret_cast<EntryPoint>(base + image->entryPointRva) : nullptr;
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
