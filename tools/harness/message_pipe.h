// A named message-mode pipe for a child's standard output: each write of
// the child arrives as one message, so a test sees how the child cut its
// output.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace harness {

struct MessagePipe {
  HANDLE server = INVALID_HANDLE_VALUE;  // the parent's reading end
  HANDLE client = INVALID_HANDLE_VALUE;  // the child's writing end, inheritable
  bool ok() const { return server != INVALID_HANDLE_VALUE && client != INVALID_HANDLE_VALUE; }
};

// A fresh pipe whose name starts with `stem`; `capacity` bytes fit in it
// before a writer waits.
MessagePipe MakeMessagePipe(const std::string& stem, DWORD capacity = 65536);

// Each message, until the writer has closed its end. Call it once the
// writer has ended, so that no read waits.
std::vector<std::string> ReadMessages(HANDLE server);

}  // namespace harness
