#include "program.h"

#include "frame.h"

namespace frame {
namespace {

// After a failure the bound cells are empty, so the process ends through the
// load-time import held in the frame's own cell.
[[noreturn]] void EndAfterFailure(const char* failingName, uint32_t status) {
  ShowFrameMessage(failingName);
  services.exitProcess(status);
  __builtin_unreachable();
}

}  // namespace

constexpr ProgramServices kProgramServices = {
    &LeftString, &StringLength, &KeepUntilFinish, &BindTable, &ReleaseBoundModules,
};

// The frame's own operations are called directly; the cells are for the
// program's code.
void RunFrameProgram(const FrameProgram& program) {
  if (const char* failed = StartFrame(&kProgramServices)) EndAfterFailure(failed, kExitStartFailed);
  BindResult bound = BindTable(reinterpret_cast<const uint8_t*>(program.bindingTable), program.bindingTableLength);
  if (IsBindFailure(bound.code)) EndAfterFailure(bound.failingName, bound.code);

  uint32_t result = program.mainRoutine();
  ReleaseBoundModules();
  FinishFrame();

  // The end step makes no further calls before ExitProcess: it calls
  // neither the bound GetModuleHandleA with an empty name nor
  // GetExitCodeProcess with the handle that returns. That pair would pass a
  // module handle where a process handle belongs, with no place for the
  // code, and nothing uses either result; the exit status is the main
  // routine's result.
  //
  // kernel32 is a load-time import, so the bound address stays valid after
  // ReleaseBoundModules has given back the binding's reference. A table
  // that ended before binding it leaves the load-time import to use.
  auto exitProcess = reinterpret_cast<ExitProcessCell>(CellAt(program.exitProcessCell));
  if (exitProcess == nullptr) exitProcess = services.exitProcess;
  exitProcess(result);
  __builtin_unreachable();
}

}  // namespace frame
