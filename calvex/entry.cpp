// The library's entry point: the frame starts on process attach and is
// released on process detach; thread notifications do nothing.
#include <stdint.h>

#include "frame.h"

namespace {

constexpr uint32_t kProcessDetach = 0;
constexpr uint32_t kProcessAttach = 1;
constexpr uint32_t kThreadAttach = 2;
constexpr uint32_t kThreadDetach = 3;

}  // namespace

extern "C" int __stdcall CalvexEntry(void* /*module*/, uint32_t reason, void* /*reserved*/) {
  switch (reason) {
    case kProcessAttach:
      // 0 makes the loader fail the load: nothing unresolved is ever called.
      return frame::StartFrame() == nullptr ? 1 : 0;
    case kProcessDetach: frame::FinishFrame(); return 0;
    case kThreadAttach: return 1;
    case kThreadDetach: return 0;
    default: return 1;
  }
}
