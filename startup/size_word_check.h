// kernel_size_word checked against the XZ stream's own index before the
// boot-loader road places anything by it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero when the stream that begins at `stream` and ends directly before
// `size_word` carries an index that can be read and whose uncompressed sizes
// add up to the value of the four little-endian bytes at `size_word`. The
// walk goes from the footer through its backward size to the index, checks
// the CRC32 of both, the shortest VLI encodings, zero padding, and that the
// records' blocks fill the room between the stream header and the index;
// nothing else of the stream is read.
//
// Called from the loader road before the global offset table is rebased:
// the CRC32 is the decoder's, whose table slot the road aims at the running
// image for the call (xz_crc32_init fills the table in BSS). No other global.
//   Clobbers: r0-r3, r12, lr, flags (the procedure-call standard)
int kernel_size_word_matches_index(const uint8_t* stream, const uint8_t* size_word);

#ifdef __cplusplus
}
#endif
