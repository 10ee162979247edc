// StartFrame's buffers and FinishFrame's release, counted by pointing the
// two string cells at counting wrappers.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame.h"
#include "program.h"
#include "string_counting.h"
#include "test_paths.h"

namespace {

using frame::services;

using testsupport::stringCounts;

// Points the two string cells at counting wrappers. The frame's two
// buffers, allocated by StartFrame, are live.
void CountFromHere() {
  // The cells must still hold the functions StartFrame put there: CountStrings takes them as the
  // real pair, which the release test later reads back as realAllocate and realRelease. Called
  // after the two assignments below, it would be given the wrappers themselves.
  testsupport::CountStrings(services.sysAllocStringByteLen, services.sysFreeString);
  // Both buffers were allocated before counting began. Without being entered as live here, their
  // release in FinishFrame would be recorded as a fault, like that of any string the wrappers
  // never allocated.
  testsupport::CountAsLive(services.globalStringList);
  testsupport::CountAsLive(services.moduleRegister);
  services.sysAllocStringByteLen = &testsupport::CountingAllocate;
  services.sysFreeString = &testsupport::CountingRelease;
}

// Gives the address as void* so that functions of unlike signatures can share one table of cases.
// GetModuleHandleA does not load anything, so the library must already be in the process. A name
// that is not found gives null, which the caller checks before comparing.
void* SystemFunction(const char* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(library), name));
}

TEST(FrameRelease, StartFrameFillsEveryCellAndZeroedBuffers) {
  using frame::ServiceTable;
  ASSERT_EQ(frame::StartFrame(&frame::kProgramServices), nullptr);
  struct Case {
    const char* cell;
    uint32_t offset;
    void* expected;
  };
  const char* const kernel32 = "kernel32.dll";
  const char* const user32 = "user32.dll";
  const char* const oleaut32 = "oleaut32.dll";
  const Case cases[] = {
      // The load-time imports.
      {"LoadLibraryA", offsetof(ServiceTable, loadLibraryA), SystemFunction(kernel32, "LoadLibraryA")},
      {"GetProcAddress", offsetof(ServiceTable, getProcAddress), SystemFunction(kernel32, "GetProcAddress")},
      {"FreeLibrary", offsetof(ServiceTable, freeLibrary), SystemFunction(kernel32, "FreeLibrary")},
      {"GetModuleHandleA", offsetof(ServiceTable, getModuleHandleA), SystemFunction(kernel32, "GetModuleHandleA")},
      {"GetCommandLineA", offsetof(ServiceTable, getCommandLineA), SystemFunction(kernel32, "GetCommandLineA")},
      {"GetExitCodeProcess", offsetof(ServiceTable, getExitCodeProcess),
       SystemFunction(kernel32, "GetExitCodeProcess")},
      {"ExitProcess", offsetof(ServiceTable, exitProcess), SystemFunction(kernel32, "ExitProcess")},
      {"CreateFileA", offsetof(ServiceTable, createFileA), SystemFunction(kernel32, "CreateFileA")},
      {"ReadFile", offsetof(ServiceTable, readFile), SystemFunction(kernel32, "ReadFile")},
      {"CloseHandle", offsetof(ServiceTable, closeHandle), SystemFunction(kernel32, "CloseHandle")},
      {"MessageBoxA", offsetof(ServiceTable, messageBoxA), SystemFunction(user32, "MessageBoxA")},
      {"MessageBoxW", offsetof(ServiceTable, messageBoxW), SystemFunction(user32, "MessageBoxW")},
      // The fixed set, resolved by name.
      {"SysAllocStringByteLen", offsetof(ServiceTable, sysAllocStringByteLen),
       SystemFunction(oleaut32, "SysAllocStringByteLen")},
      {"SysFreeString", offsetof(ServiceTable, sysFreeString), SystemFunction(oleaut32, "SysFreeString")},
      {"WriteFile", offsetof(ServiceTable, writeFile), SystemFunction(kernel32, "WriteFile")},
      {"GetFileSize", offsetof(ServiceTable, getFileSize), SystemFunction(kernel32, "GetFileSize")},
      {"SetFilePointer", offsetof(ServiceTable, setFilePointer), SystemFunction(kernel32, "SetFilePointer")},
      // The frame's services.
      {"AllocateString", offsetof(ServiceTable, allocateString), reinterpret_cast<void*>(&frame::AllocateString)},
      {"LeftString", offsetof(ServiceTable, leftString), reinterpret_cast<void*>(&frame::LeftString)},
      {"StringLength", offsetof(ServiceTable, stringLength), reinterpret_cast<void*>(&frame::StringLength)},
      {"ReleaseString", offsetof(ServiceTable, releaseString), reinterpret_cast<void*>(&frame::ReleaseString)},
      {"KeepUntilFinish", offsetof(ServiceTable, keepUntilFinish), reinterpret_cast<void*>(&frame::KeepUntilFinish)},
      {"BindTable", offsetof(ServiceTable, bindTable), reinterpret_cast<void*>(&frame::BindTable)},
      {"ReleaseBoundModules", offsetof(ServiceTable, releaseBoundModules),
       reinterpret_cast<void*>(&frame::ReleaseBoundModules)},
      {"FinishFrame", offsetof(ServiceTable, finishFrame), reinterpret_cast<void*>(&frame::FinishFrame)},
      {"ShowFrameMessage", offsetof(ServiceTable, showFrameMessage), reinterpret_cast<void*>(&frame::ShowFrameMessage)},
  };
  // Every function cell before the process-wide buffers has its case.
  std::vector<bool> covered(offsetof(ServiceTable, globalStringList) / 4, false);
  for (const Case& c : cases) {
    ASSERT_NE(c.expected, nullptr) << c.cell << " not found to compare with";
    EXPECT_EQ(reinterpret_cast<void*>(frame::CellAt(c.offset)), c.expected) << c.cell << " at offset " << c.offset;
    if (c.offset / 4 < covered.size()) covered[c.offset / 4] = true;
  }
  for (size_t cell = 0; cell < covered.size(); ++cell) EXPECT_TRUE(covered[cell]) << "no case for offset " << cell * 4;

  ASSERT_NE(services.globalStringList, nullptr);
  ASSERT_NE(services.moduleRegister, nullptr);
  EXPECT_EQ(frame::StringLength(reinterpret_cast<char*>(services.globalStringList)), 512u);
  EXPECT_EQ(frame::StringLength(reinterpret_cast<char*>(services.moduleRegister)), 4096u);
  const auto* block = reinterpret_cast<const uint8_t*>(services.globalStringList);
  const auto* moduleRegister = reinterpret_cast<const uint8_t*>(services.moduleRegister);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(block[i], 0) << "list byte " << i;
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(moduleRegister[i], 0) << "register byte " << i;
  frame::FinishFrame();
}

TEST(FrameRelease, FinishFrameReleasesEveryRecordedStringAndBlock) {
  struct Case {
    int strings;
    int expectedBlocks;
  };
  // A block holds 124 entries, and each case adds one empty entry after its
  // strings: the 125th entry opens a second block.
  const Case cases[] = {{0, 1}, {123, 1}, {124, 2}, {300, 3}};
  for (const Case& c : cases) {
    ASSERT_EQ(frame::StartFrame(), nullptr);
    CountFromHere();
    for (int i = 0; i < c.strings; ++i) ASSERT_TRUE(frame::KeepUntilFinish(frame::AllocateString(16)));
    ASSERT_TRUE(frame::KeepUntilFinish(nullptr));  // an empty entry is passed over
    // The first block came from StartFrame before counting, hence the added one. With 300 strings
    // there are 301 entries, filling 124, 124 and 53 places: the wrappers see 300 strings and 2
    // further blocks, and 302 - 300 + 1 gives 3.
    const int blocks = stringCounts.allocations - c.strings + 1;
    EXPECT_EQ(blocks, c.expectedBlocks) << c.strings << " strings";
    frame::FinishFrame();
    // Every string, every block, and the module register.
    EXPECT_EQ(stringCounts.releases, c.strings + c.expectedBlocks + 1) << c.strings << " strings";
    EXPECT_TRUE(testsupport::EveryStringReleasedOnce()) << c.strings << " strings";
    EXPECT_EQ(services.globalStringList, nullptr);
    EXPECT_EQ(services.moduleRegister, nullptr);
    frame::FinishFrame();  // a second finish has nothing left to release
    EXPECT_EQ(stringCounts.releases, c.strings + c.expectedBlocks + 1);
    EXPECT_TRUE(testsupport::EveryStringReleasedOnce()) << c.strings << " strings, after a second finish";
    // Puts the real pair back at the end of the round, so that no counting wrapper stays in the
    // cells for the next round or a later test.
    services.sysAllocStringByteLen = stringCounts.realAllocate;
    services.sysFreeString = stringCounts.realRelease;
  }
}

// The real release behind the wrappers in the accounting's own test,
// recording what reaches it.
testsupport::ReleaseStringFunction systemRelease;
// Kept outside the test because RecordingRelease is passed as a plain function pointer and can
// carry no state of its own. Only the addresses are used after the strings are freed, and then
// only their number.
std::vector<char*> reachedRelease;

// Has the calling convention of SysFreeString so that it can stand in for it. systemRelease must
// be set before the first call.
void WINAPI RecordingRelease(char* text) {
  reachedRelease.push_back(text);
  systemRelease(text);
}

// The accounting itself, driven directly over the system's two functions:
// a string released twice and one never allocated through the wrappers are
// faults on their own, even where the counts of allocations and releases
// agree, and neither reaches the real release.
TEST(FrameRelease, StringAccountingCatchesAReleaseOfAStringThatIsNotLive) {
  HMODULE oleaut = LoadLibraryA("oleaut32.dll");
  ASSERT_NE(oleaut, nullptr);
  const auto systemAllocate = reinterpret_cast<testsupport::AllocateStringFunction>(
      reinterpret_cast<void*>(GetProcAddress(oleaut, "SysAllocStringByteLen")));
  systemRelease = reinterpret_cast<testsupport::ReleaseStringFunction>(
      reinterpret_cast<void*>(GetProcAddress(oleaut, "SysFreeString")));
  ASSERT_NE(systemAllocate, nullptr);
  ASSERT_NE(systemRelease, nullptr);
  // Steps: A allocates the next string, 0 and 1 release the first and the
  // second, F releases a string the system allocated without the wrappers.
  struct Case {
    const char* what;
    const char* steps;
    size_t faults;
    size_t live;
    size_t reachedRelease;
  };
  const Case cases[] = {
      {"each released once", "AA01", 0, 0, 2}, {"released twice", "A00", 1, 0, 1},
      {"never allocated", "F", 1, 0, 0},       {"one released twice, one never", "AA00", 1, 1, 1},
      {"never released", "A", 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::CountStrings(systemAllocate, &RecordingRelease);
    reachedRelease.clear();
    std::vector<char*> strings;
    char* foreign = systemAllocate("foreign", 7);
    ASSERT_NE(foreign, nullptr);
    for (const char* step = c.steps; *step != 0; ++step) {
      if (*step == 'A') strings.push_back(testsupport::CountingAllocate("counted", 7));
      if (*step == 'F') testsupport::CountingRelease(foreign);
      if (*step == '0' || *step == '1') testsupport::CountingRelease(strings.at(static_cast<size_t>(*step - '0')));
    }
    EXPECT_EQ(static_cast<bool>(testsupport::EveryStringReleasedOnce()), c.faults == 0 && c.live == 0);
    EXPECT_EQ(stringCounts.faults.size(), c.faults);
    EXPECT_EQ(stringCounts.live.size(), c.live);
    EXPECT_EQ(reachedRelease.size(), c.reachedRelease) << "a release of a string that was not live was passed on";
    for (char* text : stringCounts.live) systemRelease(text);
    systemRelease(foreign);
  }
  FreeLibrary(oleaut);
}

TEST(FrameRelease, FinishFrameLeavesBoundModulesLoaded) {
  ASSERT_EQ(frame::StartFrame(), nullptr);
  const std::string alpha = testsupport::FixturePath("fixture_alpha.dll");
  // The table is one library record, made of its kind byte, the path and a closing zero, followed
  // by the end record. The iterators copy the path without its terminator, so the zero is added by
  // hand.
  std::vector<uint8_t> table{frame::kLibraryRecord};
  table.insert(table.end(), alpha.begin(), alpha.end());
  table.push_back(0);
  table.push_back(frame::kEndRecord);
  ASSERT_EQ(frame::BindTable(table.data(), static_cast<uint32_t>(table.size())).code, 3);
  frame::FinishFrame();
  // GetModuleHandleA adds no reference, so a handle here shows that the module outlived
  // FinishFrame. The FreeLibrary below then drops a reference that the binding left, keeping the
  // fixture from staying loaded for later tests.
  HMODULE stillLoaded = GetModuleHandleA(alpha.c_str());
  EXPECT_NE(stillLoaded, nullptr);
  if (stillLoaded != nullptr) FreeLibrary(stillLoaded);
}

TEST(FrameRelease, StringServices) {
  ASSERT_EQ(frame::StartFrame(&frame::kProgramServices), nullptr);
  {
    // The inner scope destroys the RuntimeString objects before FinishFrame runs.
    frame::RuntimeString zeroed(services.allocateString(40));
    ASSERT_TRUE(zeroed);
    EXPECT_EQ(services.stringLength(zeroed.data()), 40u);
    // The loop runs to 40 inclusive: bytes 0 to 39 are the counted content, and byte 40 is the
    // terminator just past it.
    for (int i = 0; i <= 40; ++i) EXPECT_EQ(zeroed.data()[i], 0) << "byte " << i;
    frame::RuntimeString left(services.leftString("abcdef", 3));
    ASSERT_TRUE(left);
    EXPECT_STREQ(left.data(), "abc");
    // Checked apart from the text, because EXPECT_STREQ stops at the first zero byte and would not
    // notice a wrong recorded length.
    EXPECT_EQ(services.stringLength(left.data()), 3u);
    frame::RuntimeString empty(services.leftString("abc", 0));
    // EXPECT_STREQ treats a null pointer as different from "", so a left part of no characters
    // must still give a terminated string.
    EXPECT_STREQ(empty.data(), "");
  }
  frame::FinishFrame();
}

}  // namespace
