// A case that only Wine can run is reported as skipped on Windows, with its
// reason, never as passed.
#pragma once

#include <gtest/gtest.h>

#include "wine.h"

// Skips the rest of a test on Windows, naming why only Wine can run it.
#define SKIP_UNLESS_WINE(reason)                                                   \
  do {                                                                             \
    if (!testsupport::RunningUnderWine()) GTEST_SKIP() << "Windows: " << (reason); \
  } while (0)
