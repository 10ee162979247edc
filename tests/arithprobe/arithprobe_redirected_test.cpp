// The probe with its standard output redirected: to a file, to a message
// pipe, to nothing usable; beside stand-in libraries; without its library.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "message_pipe.h"
#include "temp_folder.h"
#include "test_paths.h"
#include "platform.h"
#include "wine.h"

namespace {

using harness::CloseHandleOnce;

const std::string kProbe = testsupport::DeliverablePath("arithprobe.exe");
const std::string kExpected = " 1\r\n 12\r\n";
// What the loader leaves as the exit status of a process it refused to run.
constexpr DWORD kStatusDllNotFound = 0xC0000135;
constexpr DWORD kStatusDllInitFailed = 0xC0000142;

std::string ReadFileBytes(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  std::string bytes(1024, '\0');
  DWORD got = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(file);
  bytes.resize(got);
  return bytes;
}

struct RunResult {
  bool started = false;
  DWORD startError = 0;
  bool ended = false;
  DWORD exitCode = 0;
  std::string errors;
};

// Runs a probe with the given standard output and a pipe as standard error.
RunResult RunProbe(const std::string& program, const std::string& arguments, HANDLE output) {
  harness::Pipe errors = harness::MakePipe(harness::ChildEnd::Write);
  harness::ChildStart start;
  start.commandLine = harness::CommandLine(program, arguments);
  start.useStdHandles = true;
  start.stdOutput = output;
  start.stdError = errors.write;
  harness::Child child(start);
  CloseHandleOnce(errors.write);
  RunResult result;
  result.started = child.started();
  result.startError = child.error();
  if (!result.started) return result;
  result.ended = child.WaitForExit();
  result.exitCode = child.ExitCode();
  result.errors = harness::ReadAll(errors.read, 1000);
  CloseHandleOnce(errors.read);
  return result;
}

// The process is created, and the loader ends it with its own status
// before any of the program's code runs (Windows and Wine alike).
// On Windows the loader would also put up a hard-error box for a missing
// library unless the parent's error mode, which the child inherits, says
// not to: callers set SEM_FAILCRITICALERRORS first.
void ExpectRefusedByTheLoader(const RunResult& result, DWORD loaderStatus) {
  ASSERT_TRUE(result.started) << "the probe was not even created, error " << result.startError;
  ASSERT_TRUE(result.ended) << "the probe hung";
  EXPECT_EQ(result.exitCode, loaderStatus);
}

TEST(ArithprobeRedirected, WritesTheNineBytesToAFileWhateverTheArguments) {
  const char* const argumentSets[] = {"", "--help", "1 2 3 \"with blanks\" -x /?"};
  for (const char* arguments : argumentSets) {
    const std::string path = harness::TempFilePath("arithprobe");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const RunResult result = RunProbe(kProbe, arguments, file);
    CloseHandle(file);
    ASSERT_TRUE(result.started) << "arguments: " << arguments << ": error " << result.startError;
    ASSERT_TRUE(result.ended) << "arguments: " << arguments;
    EXPECT_EQ(result.exitCode, 0u) << "arguments: " << arguments;
    EXPECT_EQ(ReadFileBytes(path), kExpected) << "arguments: " << arguments;
    EXPECT_EQ(result.errors, "") << "arguments: " << arguments;
    DeleteFileA(path.c_str());
  }
}

TEST(ArithprobeRedirected, WritesEachLineInOneWriteToAMessagePipe) {
  harness::MessagePipe output = harness::MakeMessagePipe("arithprobe-test", 4096);
  ASSERT_TRUE(output.ok()) << GetLastError();
  const RunResult result = RunProbe(kProbe, "", output.client);
  CloseHandleOnce(output.client);
  ASSERT_TRUE(result.started) << "error " << result.startError;
  ASSERT_TRUE(result.ended);
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_EQ(harness::ReadMessages(output.server), (std::vector<std::string>{" 1\r\n", " 12\r\n"}));
  CloseHandleOnce(output.server);
}

// A byte pipe of one byte in non-waiting mode: once it is full, a write
// reports success with 0 bytes written. The probe must go on writing from
// where it stopped until a reader that starts late has taken every byte.
TEST(ArithprobeRedirected, LosesNothingOnAFullNonWaitingPipe) {
  const std::string name = "\\\\.\\pipe\\arithprobe-nowait-" + std::to_string(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   1, 0, 1, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE client = CreateFileA(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, &inherit,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  ASSERT_TRUE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr)) << GetLastError();

  harness::ChildStart start;
  start.commandLine = harness::CommandLine(kProbe);
  start.useStdHandles = true;
  start.stdOutput = client;
  harness::Child probe(start);
  CloseHandle(client);
  ASSERT_TRUE(probe.started()) << "error " << probe.error();

  Sleep(1000);  // the reader starts late: the probe meets a full pipe
  std::string received;
  for (;;) {
    char byte = 0;
    DWORD got = 0;
    if (!ReadFile(server, &byte, 1, &got, nullptr)) break;  // the probe has gone
    received.append(&byte, got);
  }
  CloseHandle(server);
  ASSERT_TRUE(probe.WaitForExit());
  EXPECT_EQ(probe.ExitCode(), 0u);
  EXPECT_EQ(received, kExpected);
}

TEST(ArithprobeRedirected, AnUnusableOutputStillEndsWithStatusZero) {
  struct Case {
    const char* what;
    HANDLE output;
  };
  // A pipe whose reader has gone: every write fails.
  harness::Pipe gone = harness::MakePipe(harness::ChildEnd::Write);
  CloseHandleOnce(gone.read);
  // A handle value the child does not have.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE closed = event;
  CloseHandle(event);
  const Case cases[] = {{"a reader that has gone", gone.write}, {"a closed handle", closed}, {"no handle", nullptr}};
  for (const Case& c : cases) {
    const RunResult result = RunProbe(kProbe, "", c.output);
    ASSERT_TRUE(result.started) << c.what << ": error " << result.startError;
    ASSERT_TRUE(result.ended) << c.what << ": the probe hung";
    EXPECT_EQ(result.exitCode, 0u) << c.what;
    EXPECT_EQ(result.errors, "") << c.what;
  }
  CloseHandleOnce(gone.write);
}

// Beside stand-ins for the library: the answers printed as they come, line
// 1 written in full before MathMul runs, and 3 passed as the first operand.
TEST(ArithprobeRedirected, PrintsWhateverTheLibraryAnswers) {
  struct Case {
    const char* directory;
    const char* what;
    std::string expected;
    DWORD exitCode;
  };
  const Case cases[] = {
      {"fake_calvex_1", "answers 0 and -12", " 0\r\n-12\r\n", 0},
      {"fake_calvex_2", "answers the extremes", "-2147483648\r\n 2147483647\r\n", 0},
      {"fake_calvex_3", "MathMul ends the process with 77", " 1\r\n", 77},
      {"fake_calvex_4", "MathMul answers 10 * first + second", " 1\r\n 34\r\n", 0},
  };
  for (const Case& c : cases) {
    harness::Pipe output = harness::MakePipe(harness::ChildEnd::Write);
    const RunResult result =
        RunProbe(testsupport::FixturePath(std::string(c.directory) + "/arithprobe.exe"), "", output.write);
    CloseHandleOnce(output.write);
    ASSERT_TRUE(result.started) << c.what << ": error " << result.startError;
    ASSERT_TRUE(result.ended) << c.what;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(harness::ReadAll(output.read, 1000), c.expected) << c.what;
    CloseHandleOnce(output.read);
  }
}

TEST(ArithprobeRedirected, DoesNotStartWithoutItsLibrary) {
  SetErrorMode(SEM_FAILCRITICALERRORS);
  harness::Pipe output = harness::MakePipe(harness::ChildEnd::Write);
  const RunResult result = RunProbe(testsupport::FixturePath("no_calvex/arithprobe.exe"), "", output.write);
  CloseHandleOnce(output.write);
  ExpectRefusedByTheLoader(result, kStatusDllNotFound);
  EXPECT_EQ(harness::ReadAll(output.read, 1000), "");
  CloseHandleOnce(output.read);
}

TEST(ArithprobeRedirected, DoesNotStartWhenItsLibraryFailsToLoad) {
  SKIP_UNLESS_WINE("only Wine can keep oleaut32.dll from loading in one program");
  // A copy of the probe and the library, in whose process oleaut32.dll
  // cannot be loaded: the library's load step answers failure.
  const std::string folder = harness::FreshTempFolder("probe-without-oleaut");
  const std::string probe = folder + "\\probe_without_oleaut.exe";
  ASSERT_TRUE(CopyFileA(kProbe.c_str(), probe.c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(testsupport::DeliverablePath("calvex.dll").c_str(), (folder + "\\calvex.dll").c_str(), FALSE));
  testsupport::ScopedDisabledDll noOleaut("probe_without_oleaut.exe", "oleaut32");
  ASSERT_TRUE(noOleaut.set());

  SetErrorMode(SEM_FAILCRITICALERRORS);
  harness::Pipe output = harness::MakePipe(harness::ChildEnd::Write);
  const RunResult result = RunProbe(probe, "", output.write);
  CloseHandleOnce(output.write);
  // The library's entry answered failure for the process attach.
  ExpectRefusedByTheLoader(result, kStatusDllInitFailed);
  EXPECT_EQ(harness::ReadAll(output.read, 1000), "");
  CloseHandleOnce(output.read);
}

}  // namespace
