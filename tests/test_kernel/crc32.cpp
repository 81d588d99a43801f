/*
 * Computes CRC-32 one byte at a time through a 256-entry table. The caller carries the state
 * between calls, and a count of 0 returns it unchanged.
 */
#include "crc32.h"

namespace {

struct crc32_table {
  uint32_t entry[256];
};

constexpr crc32_table make_crc32_table() {
  crc32_table table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xedb88320u : c >> 1;
    table.entry[i] = c;
  }
  return table;
}

// Built by the compiler: read-only data, no constructor runs.
constexpr crc32_table table = make_crc32_table();
// Checks two entries at compile time, so a wrong polynomial or shift direction stops the build.
static_assert(table.entry[1] == 0x77073096u && table.entry[255] == 0x2d02ef8du);

}  // namespace

uint32_t crc32_update(uint32_t state, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) state = table.entry[(state ^ bytes[i]) & 0xff] ^ (state >> 8);
  return state;
}
