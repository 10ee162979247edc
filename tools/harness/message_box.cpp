#include "message_box.h"

namespace harness {
namespace {

constexpr DWORD kLookIntervalMs = 50;

struct Search {
  DWORD processId;
  HWND found;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char className[64] = {};
  GetClassNameA(window, className, sizeof className);
  if (owner == search->processId && IsWindowVisible(window) && std::string(className) == "#32770") {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthA(window);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  const int got = GetWindowTextA(window, text.data(), length + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

BOOL CALLBACK ReadChild(HWND child, LPARAM parameter) {
  auto* view = reinterpret_cast<MessageBoxView*>(parameter);
  char className[64] = {};
  GetClassNameA(child, className, sizeof className);
  const int id = GetDlgCtrlID(child);
  if (std::string(className) == "Button" && IsWindowVisible(child)) view->buttons.push_back(WindowText(child));
  // The box's icon is a static control of the SS_ICON style holding an
  // icon. Whether a box without one has such a control is the system's
  // layout (Wine keeps one, empty); what shows is an icon in a visible one.
  const bool iconControl =
      std::string(className) == "Static" && (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON && id != 0xFFFF;
  if (iconControl && IsWindowVisible(child) && SendMessageA(child, STM_GETICON, 0, 0) != 0) view->hasIcon = true;
  return TRUE;
}

}  // namespace

std::optional<MessageBoxView> WaitForMessageBox(DWORD processId, HANDLE process, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    Search search{processId, nullptr};
    EnumWindows(&FindDialog, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) {
      MessageBoxView view;
      view.window = search.found;
      view.caption = WindowText(search.found);
      HWND text = GetDlgItem(search.found, 0xFFFF);
      if (text != nullptr) view.text = WindowText(text);
      EnumChildWindows(search.found, &ReadChild, reinterpret_cast<LPARAM>(&view));
      return view;
    }
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return std::nullopt;
    if (GetTickCount() - start > timeoutMs) return std::nullopt;
    // A look goes through every top-level window, with round trips to the
    // server: under emulation, looking every 20 ms through a 20 s wait
    // took about 3 s of processor time, which tests side by side need.
    // The wait ends early if the process ends.
    WaitForSingleObject(process, kLookIntervalMs);
  }
}

void PressOk(const MessageBoxView& box) { PostMessageA(box.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }

}  // namespace harness
