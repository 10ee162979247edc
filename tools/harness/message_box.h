// Finding a message box that another process shows, reading it, and
// pressing its OK button, as a person at the screen would.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace harness {

struct MessageBoxView {
  HWND window = nullptr;
  std::string caption;
  std::string text;
  std::vector<std::string> buttons;
  // An icon shows: a visible icon control of the box holds one.
  bool hasIcon = false;
};

// Waits for a visible dialog window of the process; empty when none came in
// time or the process ended first.
std::optional<MessageBoxView> WaitForMessageBox(DWORD processId, HANDLE process, DWORD timeoutMs);

// Presses OK the way a click does: the box's command for IDOK.
void PressOk(const MessageBoxView& box);

}  // namespace harness
