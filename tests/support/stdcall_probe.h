// Calls a stdcall function with callee-saved registers set to known values
// and one value on the x87 stack, and records what the callee left behind.
#pragma once

#include <cstdint>

namespace testsupport {

struct StdcallRecord {
  uint32_t result;
  int32_t stackBytesLeft;  // 0 when the callee removed exactly its arguments
  uint32_t ebx, esi, edi, ebp;
  uint32_t x87TopBefore, x87TopAfter;
  double valueBelow;  // the value pushed on the x87 stack before the call
};

// The marker values put into ebx, esi, edi and ebp before the call.
constexpr uint32_t kEbxMarker = 0x11111111, kEsiMarker = 0x22222222, kEdiMarker = 0x33333333, kEbpMarker = 0x44444444;
constexpr double kValueBelow = 1.0;

// argumentCount is 0 or 2; with 2 the callee gets (first, second).
StdcallRecord CallStdcall(const void* function, const int32_t* first, const int32_t* second, uint32_t argumentCount);

}  // namespace testsupport
