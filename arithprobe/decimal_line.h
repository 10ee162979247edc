// One printed line: a 32-bit signed value as "% d\r\n".
#pragma once

#include <stdint.h>

namespace probe {

// Sign or blank, at most 10 digits, CR, LF.
constexpr uint32_t kLineCapacity = 13;

struct DecimalLine {
  char bytes[kLineCapacity];
  uint32_t length;
};

DecimalLine FormatLine(int32_t value);

}  // namespace probe
