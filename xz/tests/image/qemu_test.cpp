// The decoder as the image builds it, run on an ARMv7 processor with the MMU
// and caches off: QEMU places a test record at record_address (see
// make_record.py), the program decodes its stream in one call with the room
// unbounded, as the start-up does, and returns 0 when the output has the
// recorded size and CRC32 and the heap is back where it started.
#include <stdint.h>

#include "bare_heap.h"
#include "test_record.h"
#include "xz.h"

namespace {

constexpr uintptr_t record_address = 0x44000000;
constexpr uintptr_t output_address = 0x45000000;

uint32_t crc32(const uint8_t* p, uint32_t n) {
  uint32_t crc = ~0u;
  for (uint32_t i = 0; i < n; ++i) crc = xz_crc32_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace

extern "C" {

// 0: decoded as recorded; otherwise the step that failed.
int test_main() {
  test_record record;
  if (!read_test_record(record_address, &record)) return 10;
  const uint32_t output_size = record.output_size;

  xz_crc32_init();
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (!s) return 11;
  uint8_t* out = reinterpret_cast<uint8_t*>(output_address);
  // The size word follows the stream, as in the image; the input covers it.
  xz_buf b{record.stream, 0, record.stream_size + 4, out, 0, 0xFFFFFFFF};
  const xz_ret ret = xz_dec_run(s, &b);
  xz_dec_end(s);
  if (ret != XZ_STREAM_END) return 20 + ret;
  if (b.in_pos != record.stream_size) return 12;
  if (b.out_pos != output_size) return 13;
  if (crc32(out, output_size) != record.output_crc) return 14;
  if (bare_heap::live != 0 || bare_heap::used != 0) return 15;
  if (bare_heap::peak > 29720) return 16;
  return 0;
}
}
