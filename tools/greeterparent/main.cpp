// greeterparent: the parent side of the child greeter's exchange.
//
//   greeterparent [--press-ok [--hold]] [--child PATH] MESSAGE
//
// Creates the pipes, starts the child with them as its standard handles,
// writes MESSAGE, and prints the answer. With --press-ok it finds the
// child's message box, shows its caption and text, and presses OK itself,
// for runs with nobody at the screen. With --hold as well it presses OK
// only after a line comes on its standard input, so that a script can take
// a picture of the box first. Exit status 0 when exactly the 29-byte
// greeting came back, 1 otherwise, 2 for a usage or start-up error.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "child_process.h"
#include "message_box.h"

namespace {

constexpr char kGreeting[] = "Greetings from Child Process";  // and its zero byte: 29 bytes

std::string Readable(const std::string& bytes) {
  std::string shown;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    }
  }
  return shown;
}

// Returns at the end of a line on standard input, or at its end.
void WaitForLine() {
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
}

int Usage() {
  std::fprintf(stderr, "usage: greeterparent [--press-ok [--hold]] [--child PATH] MESSAGE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool pressOk = false;
  bool hold = false;
  std::string child = "childgreeter.exe";
  std::string message;
  bool haveMessage = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--press-ok") == 0) {
      pressOk = true;
    } else if (std::strcmp(argv[i], "--hold") == 0) {
      hold = true;
    } else if (std::strcmp(argv[i], "--child") == 0 && i + 1 < argc) {
      child = argv[++i];
    } else if (!haveMessage) {
      message = argv[i];
      haveMessage = true;
    } else {
      return Usage();
    }
  }
  if (!haveMessage || (hold && !pressOk)) return Usage();

  harness::PipedChild piped(harness::CommandLine(child));
  harness::Child& greeter = piped.process();
  if (!greeter.started()) {
    std::fprintf(stderr, "greeterparent: cannot start %s (error %lu)\n", child.c_str(), greeter.error());
    return 2;
  }
  std::printf("parent: started %s\n", child.c_str());

  DWORD written = 0;
  WriteFile(piped.toChild(), message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
  std::printf("parent: wrote %lu bytes: \"%s\"\n", written, Readable(message).c_str());
  std::fflush(stdout);

  if (pressOk) {
    const auto box = harness::WaitForMessageBox(greeter.id(), greeter.handle(), harness::kChildTimeoutMs);
    if (!box) {
      std::printf("parent: no message box appeared\n");
    } else {
      std::printf("parent: box caption \"%s\", text \"%s\"; %s\n", Readable(box->caption).c_str(),
                  Readable(box->text).c_str(), hold ? "pressing OK after a line on standard input" : "pressing OK");
      std::fflush(stdout);
      if (hold) WaitForLine();
      harness::PressOk(*box);
    }
  } else {
    std::printf("parent: waiting for the box to be closed\n");
  }
  std::fflush(stdout);

  const std::string answer = harness::ReadAll(piped.fromChild());
  greeter.WaitForExit();
  std::printf("parent: answer of %zu bytes: \"%s\"\n", answer.size(), Readable(answer).c_str());
  const bool greeted = answer == std::string(kGreeting, sizeof kGreeting);
  std::printf("parent: %s\n", greeted ? "the child answered with the greeting" : "unexpected answer");
  return greeted ? 0 : 1;
}
