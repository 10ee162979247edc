#pragma once

#include <stdint.h>

namespace greeter {

// Reads one message from standard input, shows it in the frame's box and,
// once the box is closed, answers with the greeting. Always 0.
uint32_t MainRoutine();

}  // namespace greeter
