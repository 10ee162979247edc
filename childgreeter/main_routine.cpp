#include "main_routine.h"

#include "bound_functions.h"
#include "frame.h"

namespace greeter {
namespace {

constexpr uint32_t kReceiveCapacity = 16000;

// "Greetings from Child Process" and its zero byte, no line ending.
constexpr char kGreeting[] = "Greetings from Child Process";
static_assert(sizeof(kGreeting) == 29);

}  // namespace

uint32_t MainRoutine() {
  using frame::services;
  frame::RuntimeString received(services.allocateString(kReceiveCapacity));
  DWORD receivedCount = 0;
  DWORD writtenCount = 0;
  HANDLE output = Bound().getStdHandle(STD_OUTPUT_HANDLE);
  HANDLE input = Bound().getStdHandle(STD_INPUT_HANDLE);

  // One read; whatever it returns is the whole message. Without a buffer
  // the message is empty rather than read into nowhere.
  if (received) Bound().readFile(input, received.data(), kReceiveCapacity, &receivedCount, nullptr);
  {
    frame::RuntimeString shown(services.leftString(received.data(), receivedCount));
    services.showFrameMessage(shown.data());
  }
  Bound().writeFile(output, kGreeting, sizeof(kGreeting), &writtenCount, nullptr);
  return 0;
}

}  // namespace greeter
