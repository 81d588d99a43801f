#include "crc32.h"

#include "xz.h"

// The only global of the decoder. It lives in BSS, so it costs no image
// bytes, and position-independent code reaches it through the global offset
// table.
uint32_t xz_crc32_table[256];

namespace {

constexpr uint32_t reflected_polynomial = 0xEDB88320;

// Polynomials over GF(2) modulo the CRC polynomial, in the CRC register's
// reflected order: bit 31 is the coefficient of x^0, bit 0 that of x^31.
constexpr uint32_t x_power_0 = 1u << 31;

constexpr uint32_t multiply_mod_p(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = x_power_0; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b & 1) ? (b >> 1) ^ reflected_polynomial : b >> 1;  // b * x
  }
  return product;
}

// x^(2^k) mod p.
constexpr uint32_t x_power_of_two(int k) {
  uint32_t x = x_power_0 >> 1;
  for (int i = 0; i < k; ++i) x = multiply_mod_p(x, x);
  return x;
}

// Four independent CRCs over four neighbouring lanes hide the latency of
// the table look-ups: a byte-at-a-time CRC waits for each look-up before the
// next. Feeding n zero bytes into a CRC register multiplies it by x^(8n), so
// the lanes are joined as ((c0 * x^8n + c1) * x^8n + c2) * x^8n + c3.
constexpr int lane_bits = 12;
constexpr size_t lane_size = size_t{1} << lane_bits;
constexpr uint32_t lane_shift = x_power_of_two(lane_bits + 3);  // x^(8 * lane_size)
static_assert(multiply_mod_p(x_power_0, 0x12345678) == 0x12345678, "x^0 is the unit");

inline uint32_t update_byte(const uint32_t* table, uint32_t crc, uint8_t byte) {
  return table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

}  // namespace

extern "C" void xz_crc32_init(void) {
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
  for (; size >= 4 * lane_size; size -= 4 * lane_size, data += 4 * lane_size) {
    uint32_t c0 = crc, c1 = 0, c2 = 0, c3 = 0;
    for (size_t i = 0; i < lane_size; ++i) {
      c0 = update_byte(table, c0, data[i]);
      c1 = update_byte(table, c1, data[lane_size + i]);
      c2 = update_byte(table, c2, data[2 * lane_size + i]);
      c3 = update_byte(table, c3, data[3 * lane_size + i]);
    }
    crc = multiply_mod_p(lane_shift, multiply_mod_p(lane_shift, multiply_mod_p(lane_shift, c0) ^ c1) ^ c2) ^ c3;
  }
  for (size_t i = 0; i < size; ++i) crc = update_byte(table, crc, data[i]);
  return ~crc;
}

}  // namespace xz
