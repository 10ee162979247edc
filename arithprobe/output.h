// Writing a line to standard output: drawn into the console's screen
// buffer when standard output is a console, written as bytes otherwise.
#pragma once

#include <stdint.h>

namespace probe {

// Forgets any handles taken; the next print sets the output up again.
void ResetOutput();

// Hands the whole line to the system before returning.
void PrintLine(const char* text, uint32_t length);

}  // namespace probe
