// The binding table's record kinds and BindTable's result codes.
#pragma once

#include <stdint.h>

namespace frame {

enum RecordKind : uint8_t {
  kTableEnd = 0,
  kLibraryRecord = 1,
  kFunctionRecord = 2,
  kEndRecord = 3,
};

enum BindCode : uint8_t {
  kBindZeroEnded = 0,       // a zero kind byte ended the table
  kBindEndReached = 3,      // the EndRecord was reached
  kBindBadRecord = 100,     // malformed or cut-off record
  kBindNoLibrary = 101,     // LoadLibraryA gave no module
  kBindNoFunction = 102,    // GetProcAddress gave no address
  kBindRegisterFull = 103,  // no room left in the ModuleRegister
};

constexpr bool IsBindFailure(uint8_t code) { return code >= kBindBadRecord; }

struct BindResult {
  uint8_t code;
  // Zero-terminated name inside the table, or null.
  const char* failingName;
};

}  // namespace frame
