/*
 * Takes decimal digits off the magnitude, lowest first, then copies them out in reverse after the
 * sign: -12 is stored as 2, 1 and written as "-12".
 */
#include "decimal_line.h"

namespace probe {

DecimalLine FormatLine(int32_t value) {
  // The magnitude as unsigned, so that -2147483648 needs no special case.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char digits[10];
  uint32_t digitCount = 0;
  // Tests at the end, so 0 still gives one digit.
  do {
    digits[digitCount++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);

  DecimalLine line{};
  line.bytes[line.length++] = value < 0 ? '-' : ' ';
  while (digitCount > 0) line.bytes[line.length++] = digits[--digitCount];
  line.bytes[line.length++] = '\r';
  line.bytes[line.length++] = '\n';
  return line;
}

}  // namespace probe
