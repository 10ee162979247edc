// Starting a deliverable as a child process with chosen standard handles,
// and bounded waits on it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

namespace harness {

// Every wait in the tests has a bound: a hung child fails a test instead of
// hanging the run. Generous, since the programs may run under emulation.
constexpr DWORD kChildTimeoutMs = 120000;

// An anonymous pipe whose one end goes to the child.
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};
// `childEnd` is inherited, the other end stays with the test.
enum class ChildEnd { Read, Write };
Pipe MakePipe(ChildEnd childEnd);
void CloseHandleOnce(HANDLE& handle);

struct ChildStart {
  std::string commandLine;
  bool useStdHandles = false;
  HANDLE stdInput = nullptr;
  HANDLE stdOutput = nullptr;
  HANDLE stdError = nullptr;
  DWORD creationFlags = 0;
};

class Child {
 public:
  explicit Child(const ChildStart& start);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return process_.hProcess != nullptr; }
  DWORD error() const { return error_; }
  DWORD id() const { return process_.dwProcessId; }
  HANDLE handle() const { return process_.hProcess; }
  // True when the process ended within the time.
  bool WaitForExit(DWORD timeoutMs = kChildTimeoutMs);
  DWORD ExitCode() const;
  // Lets a child started with CREATE_SUSPENDED run.
  void Resume();
  void Kill();

 private:
  PROCESS_INFORMATION process_{};
  DWORD error_ = 0;
};

// A child whose standard input and output are pipes to this process. The
// child's ends are closed here once it has started, so that the child sees
// the end of its input when this side closes `toChild`; with
// `keepChildInput`, the input's read end stays open here too, to see what
// the child left unread.
class PipedChild {
 public:
  explicit PipedChild(const std::string& commandLine, bool keepChildInput = false);
  ~PipedChild();
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  Child& process() { return *child_; }
  HANDLE toChild() const { return input_.write; }
  HANDLE fromChild() const { return output_.read; }
  HANDLE childInput() const { return input_.read; }  // with keepChildInput
  // No more input: the child's next read sees the end.
  void CloseToChild() { CloseHandleOnce(input_.write); }

 private:
  Pipe input_;
  Pipe output_;
  std::unique_ptr<Child> child_;
};

// Reads a pipe until end of file, a failure, or the time is up.
std::string ReadAll(HANDLE readEnd, DWORD timeoutMs = kChildTimeoutMs);

// The command line of a program: its quoted path and the arguments.
std::string CommandLine(const std::string& program, const std::string& arguments = "");

}  // namespace harness
