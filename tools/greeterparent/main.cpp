// greeterparent: the parent side of the child greeter's exchange.
//
//   greeterparent [--press-ok [--hold]] [--child PATH] [--] MESSAGE
//   greeterparent --help
//
// Creates the pipes, starts the child with them as its standard handles,
// writes MESSAGE, waits for the child's message box and prints the answer.
// Its exit status is its verdict on the exchange (kUsage below).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "child_process.h"
#include "message_box.h"

namespace {

constexpr char kGreeting[] = "Greetings from Child Process";  // and its zero byte: 29 bytes

enum Status { kGreeted = 0, kExchangeFailed = 1, kUsageOrStartFailed = 2 };

constexpr char kUsage[] =
    "usage: greeterparent [--press-ok [--hold]] [--child PATH] [--] MESSAGE\n"
    "       greeterparent --help\n"
    "Starts the child greeter with pipes as its standard input and output, writes\n"
    "MESSAGE to it, waits for its message box and reads its answer.\n"
    "  --press-ok    press the box's OK button once it has appeared (for runs with\n"
    "                nobody at the screen); without it a person closes the box\n"
    "  --hold        with --press-ok: press OK only after a line on standard input\n"
    "  --child PATH  the child program (default: childgreeter.exe)\n"
    "  --            the next argument is the message, even if it starts with --\n"
    "  --help        this text\n"
    "Exit status: 0 when a box appeared and exactly the 29-byte greeting came back;\n"
    "1 when no box appeared, the child did not answer, or the answer was other\n"
    "bytes; 2 for a usage error or a child that cannot be started.\n";

struct Options {
  bool help = false;
  bool pressOk = false;
  bool hold = false;
  std::string child = "childgreeter.exe";
  std::optional<std::string> message;
};

// Null when the command line is not one the usage allows.
std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (options.message) return std::nullopt;  // a message, then more
    if (optionsEnded || argument.rfind("--", 0) != 0) {
      options.message = argument;
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help") {
      options.help = true;
    } else if (argument == "--press-ok") {
      options.pressOk = true;
    } else if (argument == "--hold") {
      options.hold = true;
    } else if (argument == "--child" && i + 1 < argc) {
      options.child = argv[++i];
    } else {
      return std::nullopt;  // an unknown option, or --child without its path
    }
  }
  if (options.help) return options;
  if (!options.message || (options.hold && !options.pressOk)) return std::nullopt;
  return options;
}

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

// One line of the report on standard output.
void Report(const std::string& line) {
  std::printf("parent: %s\n", line.c_str());
  std::fflush(stdout);
}

std::string Bytes(const std::string& bytes, size_t count) {
  return std::to_string(count) + " bytes: \"" + Readable(bytes) + "\"";
}

// Waits for the box and closes it (with --press-ok) or leaves that to a
// person; false when no box appeared.
bool HandleBox(const Options& options, harness::Child& greeter) {
  const auto box = harness::WaitForMessageBox(greeter.id(), greeter.handle(), harness::kChildTimeoutMs);
  if (!box) return false;
  std::printf("parent: box caption \"%s\", text \"%s\"; %s\n", Readable(box->caption).c_str(),
              Readable(box->text).c_str(),
              !options.pressOk ? "waiting for the box to be closed"
              : options.hold   ? "pressing OK after a line on standard input"
                               : "pressing OK");
  std::fflush(stdout);
  if (options.pressOk) {
    if (options.hold) WaitForLine();
    harness::PressOk(*box);
  }
  return true;
}

int Exchange(const Options& options) {
  harness::PipedChild piped(harness::CommandLine(options.child));
  harness::Child& greeter = piped.process();
  if (!greeter.started()) {
    std::fprintf(stderr, "greeterparent: cannot start %s (error %lu)\n", options.child.c_str(), greeter.error());
    return kUsageOrStartFailed;
  }
  Report("started " + options.child);

  const std::string& message = *options.message;
  DWORD written = 0;
  WriteFile(piped.toChild(), message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
  Report("wrote " + Bytes(message, written));

  const bool boxShown = HandleBox(options, greeter);
  // The answer comes once the box is closed: soon after OK is pressed, or
  // whenever the person at the screen closes it. Without a box, only what
  // a child that has ended left in the pipe.
  const DWORD answerWait = !boxShown ? 0 : options.pressOk ? harness::kChildTimeoutMs : INFINITE;
  const std::string answer = harness::ReadAll(piped.fromChild(), answerWait);
  Report("answer of " + Bytes(answer, answer.size()));
  if (!boxShown) {
    Report("FAILED: no message box appeared");
  } else if (answer.empty()) {
    Report("FAILED: the child did not answer");
  } else if (answer != std::string(kGreeting, sizeof kGreeting)) {
    Report("FAILED: the answer is not the 29-byte greeting");
  } else {
    greeter.WaitForExit();
    Report("the child answered with the greeting");
    return kGreeted;
  }
  return kExchangeFailed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s", kUsage);
    return kUsageOrStartFailed;
  }
  if (options->help) {
    std::printf("%s", kUsage);
    return kGreeted;
  }
  return Exchange(*options);
}
