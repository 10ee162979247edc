// probeconsole: the probe in a console window set up to a known state, kept
// open so that a script can take a picture of what the probe drew.
//
//   probeconsole [--probe PATH]
//
// Opens a console window of its own, kColumns x kRows cells with no rows
// beyond the window, writes a few lines in grey, leaves the cursor at the
// start of the next row in yellow on blue, runs the probe on the console
// and waits for it to end. Then it hides the cursor (its blinking would make
// two pictures differ), writes "ready" to the standard output it was
// started with, and keeps the window open until a line comes on its
// standard input. Exit status 0 when the probe ended with 0, 1 otherwise,
// 2 for a usage or start-up error.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "child_process.h"

namespace {

// The title names the window, for the picture and for finding it on the
// X display.
constexpr char kTitle[] = "arithprobe.exe";
constexpr SHORT kColumns = 56;
constexpr SHORT kRows = 8;
constexpr WORD kEarlierAttributes = 0x07;  // grey on black
constexpr WORD kProbeAttributes = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY | BACKGROUND_BLUE;
constexpr const char* kEarlierLines[] = {
    "Three lines written before the probe ran, in grey;",
    "the probe's two lines follow at the cursor, in the",
    "console's current colours, yellow on blue:",
};
constexpr SHORT kCursorRow = 3;

struct Console {
  HANDLE output = INVALID_HANDLE_VALUE;
  HANDLE input = INVALID_HANDLE_VALUE;
};

// A console of its own: the one it may have been started with is not a
// window.
bool OpenConsole(Console& console) {
  FreeConsole();
  if (!AllocConsole()) return false;
  SetConsoleTitleA(kTitle);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  console.output = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  console.input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
  return console.output != INVALID_HANDLE_VALUE && console.input != INVALID_HANDLE_VALUE;
}

// The window first shrunk, so that the buffer may take the window's size.
bool SizeConsole(const Console& console) {
  SMALL_RECT tiny = {0, 0, 0, 0};
  SetConsoleWindowInfo(console.output, TRUE, &tiny);
  if (!SetConsoleScreenBufferSize(console.output, {kColumns, kRows})) return false;
  SMALL_RECT window = {0, 0, kColumns - 1, kRows - 1};
  return SetConsoleWindowInfo(console.output, TRUE, &window) != 0;
}

void WriteEarlierLines(const Console& console) {
  DWORD done = 0;
  FillConsoleOutputCharacterA(console.output, ' ', kColumns * kRows, {0, 0}, &done);
  FillConsoleOutputAttribute(console.output, kEarlierAttributes, kColumns * kRows, {0, 0}, &done);
  SHORT row = 0;
  for (const char* line : kEarlierLines) {
    WriteConsoleOutputCharacterA(console.output, line, static_cast<DWORD>(std::strlen(line)), {0, row}, &done);
    ++row;
  }
  SetConsoleCursorPosition(console.output, {0, kCursorRow});
  SetConsoleTextAttribute(console.output, kProbeAttributes);
}

// Runs the probe with the console as its standard handles; its exit code,
// or nothing when it did not start or end.
bool RunProbe(const Console& console, const std::string& probe, DWORD& exitCode) {
  harness::ChildStart start;
  start.commandLine = harness::CommandLine(probe);
  start.useStdHandles = true;
  start.stdInput = console.input;
  start.stdOutput = console.output;
  start.stdError = console.output;
  harness::Child child(start);
  if (!child.started() || !child.WaitForExit()) return false;
  exitCode = child.ExitCode();
  return true;
}

void HideCursor(const Console& console) {
  CONSOLE_CURSOR_INFO cursor{};
  GetConsoleCursorInfo(console.output, &cursor);
  cursor.bVisible = FALSE;
  SetConsoleCursorInfo(console.output, &cursor);
}

void WriteLine(HANDLE output, const std::string& text) {
  const std::string line = text + "\n";
  DWORD written = 0;
  WriteFile(output, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// Returns at the end of a line on `input`, or at its end.
void WaitForLine(HANDLE input) {
  char c = 0;
  DWORD got = 0;
  while (ReadFile(input, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
  }
}

int Usage() {
  std::fprintf(stderr, "usage: probeconsole [--probe PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string probe = "arithprobe.exe";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--probe") == 0 && i + 1 < argc) {
      probe = argv[++i];
    } else {
      return Usage();
    }
  }
  // The handles it was started with, kept before the console replaces them.
  const HANDLE startedOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE startedInput = GetStdHandle(STD_INPUT_HANDLE);

  Console console;
  if (!OpenConsole(console) || !SizeConsole(console)) {
    std::fprintf(stderr, "probeconsole: cannot set up a console (error %lu)\n", GetLastError());
    return 2;
  }
  WriteEarlierLines(console);
  DWORD exitCode = 0;
  if (!RunProbe(console, probe, exitCode)) {
    std::fprintf(stderr, "probeconsole: %s did not start or did not end\n", probe.c_str());
    return 2;
  }
  HideCursor(console);
  WriteLine(startedOutput, "ready: " + probe + " ended with " + std::to_string(exitCode));
  WaitForLine(startedInput);
  return exitCode == 0 ? 0 : 1;
}
