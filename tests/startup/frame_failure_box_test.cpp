// A program whose start-up or binding fails shows the failing name in the
// frame's box and ends without running its main routine.
#include <windows.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "message_box.h"
#include "temp_folder.h"
#include "test_paths.h"
#include "platform.h"
#include "wine.h"

namespace {

struct FailureCase {
  const char* what;
  std::string program;
  const char* boxText;
  DWORD exitCode;
};

// Starts the program with a message waiting on its standard input, reads
// and presses its box, and checks that it ended without reading or writing.
void ExpectFailureBoxAndEnd(const FailureCase& c) {
  const std::string pending = "unread";
  harness::PipedChild piped(harness::CommandLine(c.program), /*keepChildInput=*/true);
  harness::Child& child = piped.process();
  ASSERT_TRUE(child.started()) << c.what << ": error " << child.error();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(piped.toChild(), pending.data(), static_cast<DWORD>(pending.size()), &written, nullptr));

  const auto box = harness::WaitForMessageBox(child.id(), child.handle(), harness::kChildTimeoutMs);
  ASSERT_TRUE(box) << c.what << ": no box";
  EXPECT_EQ(box->caption, "Vek") << c.what;
  EXPECT_EQ(box->text, c.boxText) << c.what;
  EXPECT_EQ(box->buttons, std::vector<std::string>{"OK"}) << c.what;
  EXPECT_FALSE(box->hasIcon) << c.what << ": a box of type 0 shows no icon";
  harness::PressOk(*box);

  ASSERT_TRUE(child.WaitForExit()) << c.what << ": did not end after OK";
  EXPECT_EQ(child.ExitCode(), c.exitCode) << c.what;
  EXPECT_EQ(harness::ReadAll(piped.fromChild(), 1000), "") << c.what << ": wrote to standard output";
  DWORD unread = 0;
  ASSERT_TRUE(PeekNamedPipe(piped.childInput(), nullptr, 0, nullptr, &unread, nullptr));
  EXPECT_EQ(unread, pending.size()) << c.what << ": read standard input";
}

TEST(FrameFailureBox, ShowsTheFailingNameAndEndsWithoutRunningTheProgram) {
  const FailureCase cases[] = {
      {"missing function", testsupport::FixturePath("bindfail_1.exe"), "NoSuchFunctionForTheTest", 102},
      {"missing library", testsupport::FixturePath("bindfail_2.exe"), "no_such_library_for_the_test.dll", 101},
      {"bad first record", testsupport::FixturePath("bindfail_3.exe"), "", 100},
  };
  for (const FailureCase& c : cases) {
    ExpectFailureBoxAndEnd(c);
    if (HasFatalFailure()) return;
  }
}

// The frame's own start-up fails before any binding: a copy of the greeter
// in whose processes oleaut32.dll cannot be loaded.
TEST(FrameFailureBox, AFailedStartShowsTheLibraryThatDidNotLoad) {
  SKIP_UNLESS_WINE("only Wine can keep a system DLL from loading in one program");
  const std::string kGreeterCopyName = "greeter_without_oleaut.exe";
  const std::string kGreeterCopy = harness::FreshTempFolder("frame-failure") + "\\" + kGreeterCopyName;
  ASSERT_TRUE(CopyFileA(testsupport::DeliverablePath("childgreeter.exe").c_str(), kGreeterCopy.c_str(), FALSE));
  testsupport::ScopedDisabledDll noOleaut(kGreeterCopyName, "oleaut32");
  ASSERT_TRUE(noOleaut.set());
  ExpectFailureBoxAndEnd({"oleaut32.dll missing", kGreeterCopy, "oleaut32.dll", 99});
}

DWORD WINAPI ShowOwnBox(LPVOID type) {
  MessageBoxA(nullptr, "icon check", "icon check", *static_cast<const UINT*>(type));
  return 0;
}

// The icon check above reads what a person sees: boxes of known types that
// this program shows itself, on a thread of its own, read and pressed
// through the same harness as a child's box.
TEST(FrameFailureBox, TheIconCheckSeesWhetherAnIconShows) {
  struct Case {
    const char* what;
    UINT type;
    bool hasIcon;
  };
  const Case cases[] = {
      {"type 0", MB_OK, false},
      {"MB_ICONERROR", MB_OK | MB_ICONERROR, true},
      {"MB_ICONINFORMATION", MB_OK | MB_ICONINFORMATION, true},
  };
  for (const Case& c : cases) {
    HANDLE thread = CreateThread(nullptr, 0, &ShowOwnBox, const_cast<UINT*>(&c.type), 0, nullptr);
    ASSERT_NE(thread, nullptr) << c.what;
    const auto box = harness::WaitForMessageBox(GetCurrentProcessId(), thread, harness::kChildTimeoutMs);
    ASSERT_TRUE(box) << c.what << ": no box";
    EXPECT_EQ(box->caption, "icon check") << c.what;
    EXPECT_EQ(box->hasIcon, c.hasIcon) << c.what;
    harness::PressOk(*box);
    EXPECT_EQ(WaitForSingleObject(thread, harness::kChildTimeoutMs), WAIT_OBJECT_0) << c.what << ": the box stayed";
    CloseHandle(thread);
  }
}

}  // namespace
