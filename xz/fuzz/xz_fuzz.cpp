// libFuzzer target: any input, decoded in one call into a fixed room, gives
// one of the decoder's results, stays inside both buffers (ASan) and
// releases all its memory.
#include <cstdint>
#include <cstdlib>

#include "heap_accounting.h"
#include "xz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t room = 1 << 20;
  static uint8_t* const out = new uint8_t[room];
  static const bool table_ready = (xz_crc32_init(), true);
  (void)table_ready;

  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (!s) std::abort();
  xz_buf b{data, 0, size, out, 0, room};
  const xz_ret ret = xz_dec_run(s, &b);
  xz_dec_end(s);

  switch (ret) {
    case XZ_STREAM_END:
      if (b.in_pos > size || b.out_pos > room) std::abort();
      break;
    case XZ_FORMAT_ERROR:
    case XZ_OPTIONS_ERROR:
    case XZ_DATA_ERROR:
    case XZ_BUF_ERROR:
      if (b.in_pos != 0 || b.out_pos != 0) std::abort();
      break;
    default:
      std::abort();
  }
  if (heap_snapshot().live_blocks != 0) std::abort();
  return 0;
}
