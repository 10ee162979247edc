// The least a program can do to load calvex.dll and write the probe's two
// lines: the same two imports, the two lines as constants, one WriteFile
// each. The probe's run time is measured against this one.
#include <windows.h>

#include "calvex.h"

extern "C" void LeastProbeEntry() {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  // Called for the load-time binding and the work, not for their answers.
  const int32_t first = 3, second = 4;
  if (IsInitialized() == 1) WriteFile(output, " 1\r\n", 4, &written, nullptr);
  if (MathMul(&first, &second) == 12) WriteFile(output, " 12\r\n", 5, &written, nullptr);
  ExitProcess(0);
}
