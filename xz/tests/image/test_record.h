// The record that QEMU's loader places for the bare-metal decoder runs
// (make_record.py writes it): magic "XZQT", stream size, output size, output
// CRC32, little-endian words, then the stream followed by its size word, as
// in the image.
#pragma once

#include <stdint.h>

struct test_record {
  uint32_t stream_size;
  uint32_t output_size;
  uint32_t output_crc;
  const uint8_t* stream;
};

inline uint32_t test_record_word(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// False when no record lies at `address`.
inline bool read_test_record(uintptr_t address, test_record* record) {
  constexpr uint32_t magic = 0x54515A58;  // "XZQT"
  const uint8_t* p = reinterpret_cast<const uint8_t*>(address);
  if (test_record_word(p) != magic) return false;
  record->stream_size = test_record_word(p + 4);
  record->output_size = test_record_word(p + 8);
  record->output_crc = test_record_word(p + 12);
  record->stream = p + 16;
  return true;
}
