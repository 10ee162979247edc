// Where Windows and Wine are known to differ, a test names what it expects
// on each platform, checks the value of the platform it runs on, and says
// which platform that was when the check fails. A case that only Wine can
// run is reported as skipped on Windows, with its reason.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "wine.h"

namespace testsupport {

inline const char* PlatformName() { return RunningUnderWine() ? "Wine" : "Windows"; }

template <typename T>
struct PlatformExpectation {
  const char* what;
  T onWindows;
  T onWine;

  T value() const { return RunningUnderWine() ? onWine : onWindows; }
  std::string describe() const { return std::string(what) + " (expected on " + PlatformName() + ")"; }
};

// The differences the tests meet.

// A box of type 0 shows no icon: Windows builds it without an icon
// control, Wine's box keeps one, empty.
inline const PlatformExpectation<int> kIconControlsInAPlainBox = {"icon controls in a box of type 0", 0, 1};

}  // namespace testsupport

// Skips the rest of a test on Windows, naming why only Wine can run it.
#define SKIP_UNLESS_WINE(reason)                                                      \
  do {                                                                                \
    if (!testsupport::RunningUnderWine()) GTEST_SKIP() << "Windows: " << (reason);   \
  } while (0)
