/*
 * Hands the frame the greeter's binding table, its ExitProcess cell and its main routine to run.
 */
#include "bound_functions.h"
#include "main_routine.h"
#include "program.h"

namespace {

constexpr frame::FrameProgram kGreeter = {
    greeter::kBindingTableText,
    greeter::kBindingTableLength,
    greeter::kExitProcessCell,
    &greeter::MainRoutine,
};

}  // namespace

extern "C" void GreeterEntry() { frame::RunFrameProgram(kGreeter); }
