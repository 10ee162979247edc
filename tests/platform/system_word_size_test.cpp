// The deliverables are 32-bit programs for 32-bit Windows and for 64-bit
// Windows, where they run as 32-bit processes over a 64-bit system. The
// test runs in either. CALVEX_WINE_ARCH (32 or 64) names the system it must
// find: every test registered for a Wine prefix is given its prefix's
// (tests/CMakeLists.txt, add_windows_test), so a test run in the other
// prefix by mistake fails here. Without it (on Windows, or by hand) the
// system is taken as found.
#include <windows.h>

#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "test_paths.h"
#include "wine.h"

namespace {

enum class System { Bits32, Bits64 };

std::string Name(System system) { return system == System::Bits64 ? "64-bit" : "32-bit"; }

bool IsWow64(HANDLE process) {
  BOOL wow64 = FALSE;
  EXPECT_TRUE(IsWow64Process(process, &wow64)) << GetLastError();
  return wow64 != FALSE;
}

// What this process finds: a 32-bit process on a 64-bit system is a
// WOW64 process.
System FoundSystem() { return IsWow64(GetCurrentProcess()) ? System::Bits64 : System::Bits32; }

bool SystemNamed() { return GetEnvironmentVariableA("CALVEX_WINE_ARCH", nullptr, 0) != 0; }

System ExpectedSystem() {
  if (!SystemNamed()) return FoundSystem();
  char arch[8] = "";
  const DWORD length = GetEnvironmentVariableA("CALVEX_WINE_ARCH", arch, sizeof arch);
  if (length == 2 && std::string(arch) == "64") return System::Bits64;
  if (length == 2 && std::string(arch) == "32") return System::Bits32;
  ADD_FAILURE() << "CALVEX_WINE_ARCH is '" << arch << "' (" << length << " characters): it must be 32 or 64";
  return FoundSystem();
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Folder(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

TEST(SystemWordSize, TheTestRunsOnTheSystemItWasToldOf) {
  if (!SystemNamed()) GTEST_SKIP() << "CALVEX_WINE_ARCH is not set: the system is taken as found";
  EXPECT_EQ(Name(FoundSystem()), Name(ExpectedSystem())) << "found, against the one CALVEX_WINE_ARCH names";
}

TEST(SystemWordSize, TheProbeRunsAsA32BitProcessOnEitherSystem) {
  const System system = ExpectedSystem();
  harness::Pipe output = harness::MakePipe(harness::ChildEnd::Write);
  harness::ChildStart start;
  start.commandLine = harness::CommandLine(testsupport::DeliverablePath("arithprobe.exe"));
  start.useStdHandles = true;
  start.stdOutput = output.write;
  start.creationFlags = CREATE_SUSPENDED;
  harness::Child probe(start);
  harness::CloseHandleOnce(output.write);
  ASSERT_TRUE(probe.started()) << probe.error();
  // A 32-bit program is a WOW64 process exactly when the system is 64-bit.
  EXPECT_EQ(IsWow64(probe.handle()), system == System::Bits64) << "on the " << Name(system) << " system";
  probe.Resume();
  ASSERT_TRUE(probe.WaitForExit());
  EXPECT_EQ(probe.ExitCode(), 0u);
  EXPECT_EQ(harness::ReadAll(output.read, 1000), " 1\r\n 12\r\n") << "on the " << Name(system) << " system";
  harness::CloseHandleOnce(output.read);
}

// The folder a 32-bit process is told its system DLLs came from. On a
// 64-bit system Windows names the separate 32-bit system folder, where the
// file really is; Wine names the ordinary system folder in both prefixes
// (its redirection maps that name to the 32-bit folder).
std::string ExpectedSystemDllFolder(System system, const std::string& systemFolder, const std::string& wow64Folder) {
  if (system == System::Bits32 || testsupport::RunningUnderWine()) return systemFolder;
  return wow64Folder;
}

// The library loads oleaut32.dll by name: it must come from the system
// folder of 32-bit programs, which on a 64-bit system is the separate
// 32-bit one.
TEST(SystemWordSize, TheLibraryLoadsOleaut32FromThe32BitSystemFolder) {
  const System system = ExpectedSystem();
  HMODULE calvex = LoadLibraryA(testsupport::DeliverablePath("calvex.dll").c_str());
  ASSERT_NE(calvex, nullptr) << GetLastError();
  char path[MAX_PATH] = "";
  ASSERT_NE(GetModuleFileNameA(GetModuleHandleA("oleaut32.dll"), path, sizeof path), 0u);
  char systemFolder[MAX_PATH] = "";
  char wow64Folder[MAX_PATH] = "";
  ASSERT_NE(GetSystemDirectoryA(systemFolder, sizeof systemFolder), 0u);
  const UINT wow64Length = GetSystemWow64DirectoryA(wow64Folder, sizeof wow64Folder);
  FreeLibrary(calvex);
  if (system == System::Bits64) {
    ASSERT_NE(wow64Length, 0u) << "a 64-bit system has a 32-bit system folder";
    EXPECT_NE(Lower(wow64Folder), Lower(systemFolder));
  } else {
    EXPECT_EQ(wow64Length, 0u) << "a 32-bit system has no second system folder";
  }
  EXPECT_EQ(Lower(Folder(path)), Lower(ExpectedSystemDllFolder(system, systemFolder, wow64Folder)))
      << "oleaut32.dll from " << path << " on the " << Name(system) << " system";
}

}  // namespace
