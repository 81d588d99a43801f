// The XZ decoder's C interface: single-call decoding of one .xz stream
// straight into the caller's output buffer, which doubles as the LZMA2
// dictionary. Callable from C and from C++.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum xz_mode {
  XZ_SINGLE = 0,  // the whole stream in one xz_dec_run call
};

enum xz_ret {
  XZ_OK = 0,
  XZ_STREAM_END = 1,         // the stream ended with a valid footer
  XZ_UNSUPPORTED_CHECK = 2,  // never returned: unknown checks are XZ_OPTIONS_ERROR
  XZ_MEM_ERROR = 3,
  XZ_MEMLIMIT_ERROR = 4,     // never returned: no dictionary is allocated
  XZ_FORMAT_ERROR = 5,       // the stream header magic is wrong
  XZ_OPTIONS_ERROR = 6,      // a check, filter, property or header feature we do not support
  XZ_DATA_ERROR = 7,         // corrupt or truncated input
  XZ_BUF_ERROR = 8,          // the output room ends before the stream's output does
};

// The caller's buffers. Decoding reads in[in_pos .. in_size) and writes
// out[out_pos .. out_size); nothing at or past either size is touched. On
// XZ_STREAM_END both positions are advanced past what was consumed and
// produced; on an error they are left as they were (output bytes may have
// been written).
struct xz_buf {
  const uint8_t* in;
  size_t in_pos;
  size_t in_size;
  uint8_t* out;
  size_t out_pos;
  size_t out_size;
};

struct xz_dec;

// Fills xz_crc32_table. Call once before the first xz_dec_run.
void xz_crc32_init(void);

// A decoder state taken from heap_alloc, or null when the heap cannot supply
// it or the mode is not XZ_SINGLE. dict_max is ignored: the output buffer is
// the dictionary.
struct xz_dec* xz_dec_init(enum xz_mode mode, uint32_t dict_max);

// Decodes one whole stream from b->in + b->in_pos into b->out + b->out_pos.
// Each call starts afresh; the state may be used for any number of calls.
enum xz_ret xz_dec_run(struct xz_dec* s, struct xz_buf* b);

// Releases the state through heap_free. A null state is ignored.
void xz_dec_end(struct xz_dec* s);

// The CRC32 table (reflected polynomial 0xEDB88320), the decoder's only
// global; zero until xz_crc32_init fills it.
extern uint32_t xz_crc32_table[256];

// Memory hooks the decoder takes its state from, provided by whoever links
// it: the image's start-up, or the test and benchmark builds. heap_alloc
// returns null when it cannot supply size bytes, 8-byte aligned.
void* heap_alloc(int32_t size);
void heap_free(void* p);

#ifdef __cplusplus
}
#endif
