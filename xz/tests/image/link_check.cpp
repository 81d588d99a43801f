// Never run: it exists to be linked, as the start-up will link the decoder.
#include <stdint.h>

#include "xz.h"

extern "C" {
void* heap_alloc(int32_t size) { return size < 0 ? nullptr : reinterpret_cast<void*>(0x1000); }
void heap_free(void*) {}
void report_division_by_zero(void) {}
void report_buffer_overflow(const char*) {}
[[noreturn]] void halt_with_message(const char*) {
  for (;;) {
  }
}

[[gnu::section(".text.xz_link_check_entry")]] int xz_link_check_entry(const uint8_t* in, uint32_t size, uint8_t* out) {
  xz_crc32_init();
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (!s) return -1;
  xz_buf b{in, 0, size, out, 0, 0xFFFFFFFF};
  const int ret = xz_dec_run(s, &b);
  xz_dec_end(s);
  return ret;
}
}
