/*
 * Creates both ends of a one-way message pipe in this process, then drains the reading end one
 * message per read.
 */
#include "message_pipe.h"

namespace harness {

MessagePipe MakeMessagePipe(const std::string& stem, DWORD capacity) {
  static int serial = 0;
  // Process id and serial keep names apart: process 120 gets stem-120-1, then stem-120-2.
  const std::string name =
      "\\\\.\\pipe\\" + stem + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
  MessagePipe pipe;
  pipe.server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, capacity, 0, nullptr);
  if (pipe.server == INVALID_HANDLE_VALUE) return pipe;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  pipe.client = CreateFileA(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
  return pipe;
}

std::vector<std::string> ReadMessages(HANDLE server) {
  std::vector<std::string> messages;
  for (;;) {
    std::string message(65536, '\0');
    DWORD got = 0;
    // Only a failed read ends the loop, so this process's own copy of the client handle must be
    // closed too.
    if (!ReadFile(server, message.data(), static_cast<DWORD>(message.size()), &got, nullptr)) break;
    message.resize(got);
    messages.push_back(message);
  }
  return messages;
}

}  // namespace harness
