// Where decoded bytes go. In single-call mode the output buffer is the
// dictionary: a match copies from bytes already written, as far back as the
// last dictionary reset.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "xz.h"

namespace xz {

struct output_window {
  uint8_t* dict_start;  // the last dictionary reset: no match reaches before it
  uint8_t* pos;         // the next byte to write
  uint8_t* limit;       // nothing at or past it is written
  xz_ret limit_error;   // what output that would pass `limit` means
};

inline size_t room_left(const output_window& out) { return static_cast<size_t>(out.limit - out.pos); }

}  // namespace xz
