// Well-formed UTF-8 by the table of valid byte sequences, written apart from
// the stub's own decoder so that the two check each other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// The length of the well-formed sequence at text[0..size), or 0 when there is none.
inline size_t well_formed_sequence(const uint8_t* text, size_t size, uint32_t* value) {
  if (size == 0) return 0;
  const uint8_t b = text[0];
  size_t length;
  uint8_t second_low = 0x80, second_high = 0xBF;
  if (b < 0x80) {
    *value = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) second_low = 0xA0;
    if (b == 0xED) second_high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) second_low = 0x90;
    if (b == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  if (size < length) return 0;
  if (text[1] < second_low || text[1] > second_high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (text[i] < 0x80 || text[i] > 0xBF) return 0;
  uint32_t v = b & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < length; ++i) v = v << 6 | (text[i] & 0x3F);
  *value = v;
  return length;
}

inline bool well_formed(const uint8_t* text, size_t size) {
  for (size_t i = 0; i < size;) {
    uint32_t value;
    const size_t n = well_formed_sequence(text + i, size - i, &value);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace fuzz
