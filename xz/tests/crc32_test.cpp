// The sliced CRC32 against a bit-at-a-time one, for lengths around
// the word steps and for a CRC continued across calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "crc32.h"
#include "xz.h"

namespace {

// The CRC is inverted on entry and on return, so a result can be passed back in to continue it.
uint32_t crc32_bitwise(uint32_t crc, const uint8_t* p, size_t n) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // The mask 0u - (crc & 1) is all ones when the low bit is set and zero otherwise.
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
  }
  return ~crc;
}

TEST(XzCrc32, MatchesTheBitwiseDefinition) {
  xz_crc32_init();
  std::vector<uint8_t> data(70000);
  uint32_t x = 12345;
  for (uint8_t& b : data) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(xz::crc32_update(0, check, sizeof check), 0xCBF43926u);
  for (size_t n : {size_t{0}, size_t{1}, size_t{16383}, size_t{16384}, size_t{16385}, size_t{32768 + 7}, data.size()}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(xz::crc32_update(0, data.data(), n), crc32_bitwise(0, data.data(), n));
  }
  // Word steps start at the first aligned byte: every misalignment of the
  // start, with lengths that leave every remainder after the words.
  for (size_t start = 0; start < 4; ++start)
    for (size_t n = 0; n < 24; ++n) {
      SCOPED_TRACE(start * 100 + n);
      EXPECT_EQ(xz::crc32_update(0, data.data() + start, n), crc32_bitwise(0, data.data() + start, n));
    }
  const uint32_t first = xz::crc32_update(0, data.data(), 20001);
  EXPECT_EQ(xz::crc32_update(first, data.data() + 20001, data.size() - 20001),
            crc32_bitwise(0, data.data(), data.size()));
}

}  // namespace
