// Bounds-checked reading of a byte format: every read either stays inside
// the span or fails without touching a byte past its end.
#pragma once

#include <stdint.h>

namespace frame {

struct ByteReader {
  const uint8_t* bytes;
  uint32_t length;
  uint32_t position;

  bool ReadByte(uint8_t& value) {
    if (position >= length) return false;
    value = bytes[position++];
    return true;
  }

  // Little-endian, unaligned.
  bool ReadU32(uint32_t& value) {
    if (position > length || length - position < 4) return false;
    value = uint32_t{bytes[position]} | uint32_t{bytes[position + 1]} << 8 | uint32_t{bytes[position + 2]} << 16 |
            uint32_t{bytes[position + 3]} << 24;
    position += 4;
    return true;
  }

  // A name and its terminating zero; fails when the zero is not inside.
  bool ReadName(const char*& name) {
    for (uint32_t end = position; end < length; ++end) {
      if (bytes[end] == 0) {
        name = reinterpret_cast<const char*>(bytes + position);
        position = end + 1;
        return true;
      }
    }
    return false;
  }
};

}  // namespace frame
