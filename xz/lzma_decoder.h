// The LZMA layer of LZMA2: decodes one compressed chunk into the output
// window. The model and the match state persist from chunk to chunk until
// LZMA2 resets them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lzma_model.h"
#include "output_window.h"
#include "xz.h"

namespace xz {

struct lzma_decoder {
  lzma_model model;
  uint32_t rep[4];     // the last four match distances minus one, rep[0] the latest
  uint32_t state;      // 0..11: what the last symbols were (below 7: a literal last)
  uint32_t lc;         // literal context bits: high bits of the previous byte
  uint32_t lp_mask;    // literal position bits, as a mask of the position
  uint32_t pb_mask;    // position bits of the match model, as a mask
  uint32_t dict_size;  // matches reach back at most this far
};

// Sets lc, lp and pb from a properties byte, (pb * 5 + lp) * 9 + lc. False
// for values that LZMA2 does not allow (lc + lp above 4, pb above 4).
bool lzma_set_properties(lzma_decoder& d, uint8_t properties);

// A state reset: every probability back to one half, the state and the
// distances to zero.
void lzma_reset_state(lzma_decoder& d);

// Decodes the chunk `in` (exactly `in_size` bytes, range coder start
// included) into exactly `out_size` bytes at out.pos, which the caller has
// checked fit below out.limit. XZ_OK, or XZ_DATA_ERROR for anything that a
// valid chunk could not contain. Reads nothing outside `in`, writes nothing
// outside the `out_size` bytes.
xz_ret lzma_decode_chunk(lzma_decoder& d, const uint8_t* in, size_t in_size, output_window& out,
                         size_t out_size);

}  // namespace xz
