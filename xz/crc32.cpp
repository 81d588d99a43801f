#include "crc32.h"

#include "xz.h"

// The decoder's globals, both in BSS (4 KiB): they cost no image bytes. The table of
// the interface is reached through the global offset table; the slices are
// hidden and reached relative to the code.
uint32_t xz_crc32_table[256];

namespace xz {
namespace {

constexpr uint32_t reflected_polynomial = 0xEDB88320;

// A word a step: slice k holds the CRC register's change for a byte
// followed by k zero bytes, so the four look-ups of a word are independent
// of each other and need no byte-by-byte wait. Slice 0 is xz_crc32_table.
// Four slices, not eight: eight bases do not fit the registers beside the
// loop's own values, and the spills cost more than the wider step saves.
constexpr int slices = 4;
uint32_t crc32_slices[slices - 1][256];

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word steps read bytes in little-endian order");

inline uint32_t update_byte(const uint32_t* table, uint32_t crc, uint8_t byte) {
  return table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// An aligned word: one load even where unaligned ones are not allowed.
inline uint32_t load_aligned_word(const uint8_t* p) {
  uint32_t w;
  __builtin_memcpy(&w, __builtin_assume_aligned(p, 4), 4);
  return w;
}

}  // namespace
}  // namespace xz

extern "C" void xz_crc32_init(void) {
  using namespace xz;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ (reflected_polynomial & (0u - (r & 1)));
    xz_crc32_table[i] = r;
  }
  const uint32_t* previous = xz_crc32_table;
  for (auto& slice : crc32_slices) {
    for (uint32_t i = 0; i < 256; ++i) slice[i] = update_byte(xz_crc32_table, previous[i], 0);
    previous = slice;
  }
}

namespace xz {

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size) {
  const uint32_t* t0 = xz_crc32_table;
  crc = ~crc;
  for (; size != 0 && (reinterpret_cast<uintptr_t>(data) & 3) != 0; --size) crc = update_byte(t0, crc, *data++);
  // One base register per slice, so that an indexed load needs no address
  // sum; the empty asm hides that the bases are one array, which the
  // compiler would otherwise fold back into one base and offsets.
  const uint32_t *t1 = crc32_slices[0], *t2 = crc32_slices[1], *t3 = crc32_slices[2];
  asm("" : "+r"(t0), "+r"(t1), "+r"(t2), "+r"(t3));
  const auto word = [&](uint32_t w) {
    w ^= crc;
    crc = t3[w & 0xFF] ^ t2[(w >> 8) & 0xFF] ^ t1[(w >> 16) & 0xFF] ^ t0[w >> 24];
  };
  // Two words a step: fewer loop tests.
  for (const uint8_t* const end = data + (size & ~size_t{7}); data != end; data += 8) {
    const uint32_t a = load_aligned_word(data);
    const uint32_t b = load_aligned_word(data + 4);
    word(a);
    word(b);
  }
  for (size &= 7; size != 0; --size) crc = update_byte(t0, crc, *data++);
  return ~crc;
}

}  // namespace xz
