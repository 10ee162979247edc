// The calling thread's x87 control word.
#pragma once

#include <cstdint>

namespace testsupport {

constexpr uint16_t kRoundingMask = 0x0C00;
constexpr uint16_t kRoundNearest = 0x0000, kRoundDown = 0x0400, kRoundUp = 0x0800, kRoundTowardZero = 0x0C00;

inline uint16_t ReadControlWord() {
  uint16_t word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

inline void WriteControlWord(uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }

// Sets a rounding control for one scope and puts the old word back.
class ScopedRounding {
 public:
  explicit ScopedRounding(uint16_t rounding) : saved_(ReadControlWord()) {
    WriteControlWord(static_cast<uint16_t>((saved_ & ~kRoundingMask) | rounding));
  }
  ~ScopedRounding() { WriteControlWord(saved_); }
  ScopedRounding(const ScopedRounding&) = delete;
  ScopedRounding& operator=(const ScopedRounding&) = delete;

 private:
  uint16_t saved_;
};

}  // namespace testsupport
