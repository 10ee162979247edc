// The least a child can do for the greeter's exchange: one read of
// standard input, the text in a box with the greeter's caption, and one
// write of the 29-byte greeting. The exchange's time is measured against
// this one.
#include <windows.h>

namespace {

constexpr char kGreeting[] = "Greetings from Child Process";  // and its zero byte: 29 bytes
constexpr DWORD kMessageBytes = 16000;
char message[kMessageBytes + 1];  // zero at start: a zero byte after any read

}  // namespace

extern "C" void LeastGreeterEntry() {
  DWORD count = 0;
  ReadFile(GetStdHandle(STD_INPUT_HANDLE), message, kMessageBytes, &count, nullptr);
  MessageBoxA(nullptr, message, "Vek", MB_OK);
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), kGreeting, sizeof kGreeting, &count, nullptr);
  ExitProcess(0);
}
