/*
 * Wraps process creation, anonymous pipes and their handles. PipedChild makes both pipes, starts
 * the child on their inherited ends, then closes its own copies, so that ReadAll can see the end
 * of the output once no process holds the write end.
 */
#include "child_process.h"

namespace harness {

Pipe MakePipe(ChildEnd childEnd) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Pipe pipe;
  if (!CreatePipe(&pipe.read, &pipe.write, &inherit, 0)) return Pipe{};
  HANDLE kept = childEnd == ChildEnd::Read ? pipe.write : pipe.read;
  // Both ends are created inheritable. Were the kept write end inherited too, the child would hold
  // its own input open and never see its end.
  SetHandleInformation(kept, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

void CloseHandleOnce(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  // Cleared so that a second call does nothing.
  handle = nullptr;
}

std::string CommandLine(const std::string& program, const std::string& arguments) {
  std::string line = "\"" + program + "\"";
  if (!arguments.empty()) line += " " + arguments;
  return line;
}

Child::Child(const ChildStart& start) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  if (start.useStdHandles) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = start.stdInput;
    startup.hStdOutput = start.stdOutput;
    startup.hStdError = start.stdError;
  }
  // CreateProcessA takes a writable buffer, hence the copy.
  std::string commandLine = start.commandLine;
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, start.useStdHandles ? TRUE : FALSE,
                      start.creationFlags, nullptr, nullptr, &startup, &process_)) {
    error_ = GetLastError();
    process_ = PROCESS_INFORMATION{};
  }
}

Child::~Child() {
  if (process_.hProcess == nullptr) return;
  if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) Kill();
  CloseHandle(process_.hThread);
  CloseHandle(process_.hProcess);
}

bool Child::WaitForExit(DWORD timeoutMs) {
  return process_.hProcess != nullptr && WaitForSingleObject(process_.hProcess, timeoutMs) == WAIT_OBJECT_0;
}

// Gives STILL_ACTIVE both while the child runs and when it never started.
DWORD Child::ExitCode() const {
  DWORD code = STILL_ACTIVE;
  if (process_.hProcess != nullptr) GetExitCodeProcess(process_.hProcess, &code);
  return code;
}

void Child::Resume() {
  if (process_.hThread != nullptr) ResumeThread(process_.hThread);
}

void Child::Kill() {
  if (process_.hProcess == nullptr) return;
  TerminateProcess(process_.hProcess, 0xDEAD);
  // TerminateProcess only starts the ending; the wait lets it finish.
  WaitForSingleObject(process_.hProcess, kChildTimeoutMs);
}

PipedChild::PipedChild(const std::string& commandLine, bool keepChildInput)
    : input_(MakePipe(ChildEnd::Read)), output_(MakePipe(ChildEnd::Write)) {
  ChildStart start;
  start.commandLine = commandLine;
  start.useStdHandles = true;
  start.stdInput = input_.read;
  start.stdOutput = output_.write;
  child_ = std::make_unique<Child>(start);
  if (!keepChildInput) CloseHandleOnce(input_.read);
  CloseHandleOnce(output_.write);
}

PipedChild::~PipedChild() {
  child_.reset();  // ends a child still running
  CloseHandleOnce(input_.read);
  CloseHandleOnce(input_.write);
  CloseHandleOnce(output_.read);
}

std::string ReadAll(HANDLE readEnd, DWORD timeoutMs) {
  std::string bytes;
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD available = 0;
    // Looking first keeps ReadFile from blocking on an empty pipe, which would defeat the time
    // limit.
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) {
      // Not a pipe, or the writer has gone and everything was read.
      if (GetLastError() != ERROR_INVALID_FUNCTION) break;
      available = 4096;
    }
    if (available == 0) {
      // Time is checked only when nothing is waiting, and counts from the start of the call, not
      // from the last byte. The unsigned difference survives the tick counter's wrap: 0x10 minus
      // 0xFFFFFFF0 is 32 ms.
      if (GetTickCount() - start > timeoutMs) break;
      Sleep(10);
      continue;
    }
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    bytes.append(buffer, got);
  }
  return bytes;
}

}  // namespace harness
