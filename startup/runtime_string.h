// Run-time strings: byte strings from SysAllocStringByteLen, a 32-bit byte
// count before the first byte and a zero byte after the last, released with
// SysFreeString. All allocation goes through the service cells.
#pragma once

#include <stdint.h>

namespace frame {

using RuntimeChars = char*;

// Owns one run-time string and releases it when it goes out of scope.
class RuntimeString {
 public:
  explicit RuntimeString(RuntimeChars chars) : chars_(chars) {}
  ~RuntimeString() { Release(); }
  RuntimeString(const RuntimeString&) = delete;
  RuntimeString& operator=(const RuntimeString&) = delete;

  char* data() const { return chars_; }
  explicit operator bool() const { return chars_ != nullptr; }
  // Releases now instead of at the end of the scope.
  void Release();

 private:
  RuntimeChars chars_;
};

}  // namespace frame
