#include "crc32.h"

#include "xz.h"

// The only global of the decoder. It lives in BSS, so it costs no image
// bytes, and position-independent code reaches it through the global offset
// table.
uint32_t xz_crc32_table[256];

extern "C" void xz_crc32_init(void) {
  constexpr uint32_t reflected_polynomial = 0xEDB88320;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ (reflected_polynomial & (0u - (r & 1)));
    xz_crc32_table[i] = r;
  }
}

namespace xz {

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size) {
  const uint32_t* table = xz_crc32_table;
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace xz
