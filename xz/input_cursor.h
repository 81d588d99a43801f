// Bounds-checked reading of the input. Nothing at or past `end` is ever read;
// multi-byte fields are assembled byte by byte, since the image runs with the
// MMU off, where an unaligned word load faults.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace xz {

struct input_cursor {
  const uint8_t* next;
  const uint8_t* end;
};

inline size_t bytes_left(const input_cursor& in) { return static_cast<size_t>(in.end - in.next); }

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline uint32_t load_be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }

// The largest value a variable-length integer of the format may hold.
inline constexpr uint64_t vli_max = (uint64_t{1} << 63) - 1;

// Reads a variable-length integer: 7 bits a byte, least significant first,
// the high bit set on every byte but the last. At most 9 bytes, and no
// padding zero byte at the end (every value has exactly one encoding).
// False on any of these faults or when the input ends inside the integer.
inline bool read_vli(input_cursor& in, uint64_t& value) {
  constexpr int max_bytes = 9;
  value = 0;
  for (int i = 0; i < max_bytes; ++i) {
    if (in.next == in.end) return false;
    const uint8_t byte = *in.next++;
    value |= uint64_t{byte & 0x7Fu} << (7 * i);
    if (!(byte & 0x80)) return byte != 0 || i == 0;
  }
  return false;
}

}  // namespace xz
