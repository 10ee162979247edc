#include "frame.h"

namespace frame {

// Every box of the frame carries this caption.
constexpr char kFrameCaption[] = "Vek";
static_assert(sizeof(kFrameCaption) == 4);

void ShowFrameMessage(const char* text) {
  services.messageBoxA(nullptr, text != nullptr ? text : "", kFrameCaption, MB_OK);
}

}  // namespace frame
