// The entry of a program that runs on the frame.
#pragma once

#include <stdint.h>

#include "frame.h"

namespace frame {

struct FrameProgram {
  const char* bindingTable;
  uint32_t bindingTableLength;
  // The bound cell that receives ExitProcess from the binding table.
  uint32_t exitProcessCell;
  uint32_t (*mainRoutine)();
};

// Exit statuses of a program that never reached its main routine; a
// binding failure exits with its BindTable code (100 and up).
constexpr uint32_t kExitStartFailed = 99;

// The services every program on the frame carries in its cells.
extern const ProgramServices kProgramServices;

// Start, bind, run the main routine, release, finish, end the process.
[[noreturn]] void RunFrameProgram(const FrameProgram& program);

}  // namespace frame
