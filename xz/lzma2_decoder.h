// LZMA2: a sequence of chunks, each either stored bytes or LZMA data, with
// the dictionary, the LZMA state and the LZMA properties reset at chunk
// boundaries as the chunk headers say.
#pragma once

#include <stdint.h>

#include "input_cursor.h"
#include "lzma_decoder.h"
#include "output_window.h"
#include "xz.h"

namespace xz {

struct lzma2_decoder {
  lzma_decoder lzma;
  bool need_dictionary_reset;  // the first chunk must reset the dictionary
  bool need_properties;        // no LZMA chunk before one that sets lc, lp and pb
};

// The dictionary size of an LZMA2 properties byte; false for bytes above 39,
// which we do not support (40 means 4 GiB - 1, larger values are invalid).
bool lzma2_dictionary_size(uint8_t properties, uint32_t& dict_size);

// Prepares for a new LZMA2 stream (the start of a block).
void lzma2_start(lzma2_decoder& d, uint32_t dict_size);

// Decodes chunks from `in` into `out` up to and including the end marker.
// XZ_OK at the end marker, with in.next just past it; XZ_DATA_ERROR for
// corrupt or truncated data; out.limit_error when the output would pass
// out.limit.
xz_ret lzma2_decode(lzma2_decoder& d, input_cursor& in, output_window& out);

// The size of LZMA2 data that lzma2_decode has accepted, end marker
// included, read again from its chunk headers alone; `unpacked` gets the
// size of its output. 0 if the data do not end before `end` (nothing at or
// past it is read).
size_t lzma2_data_size(const uint8_t* data, const uint8_t* end, size_t& unpacked);

}  // namespace xz
