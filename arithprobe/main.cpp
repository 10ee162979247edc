// The probe: asks calvex whether it is initialised and what 3 times 4 is,
// and prints both answers.
#include <windows.h>

#include "calvex.h"
#include "decimal_line.h"
#include "output.h"

namespace {

void PrintValue(int32_t value) {
  const probe::DecimalLine line = probe::FormatLine(value);
  probe::PrintLine(line.bytes, line.length);
}

[[noreturn]] void MainRoutine() {
  const int32_t first = 3;
  const int32_t second = 4;
  PrintValue(IsInitialized());
  PrintValue(MathMul(&first, &second));
  // Returning from the entry point would end only this thread; any other
  // thread (a loader worker, say) would keep the process and decide its
  // status.
  ExitProcess(0);
}

}  // namespace

extern "C" void ProbeEntry() {
  probe::ResetOutput();
  MainRoutine();
}
