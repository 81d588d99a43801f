// The ARM branch filter (BCJ), decoding direction: the encoder turned the
// offsets of A32 BL instructions into absolute targets, which compress
// better; this turns them back.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace xz {

// Converts data[0 .. size) in place; `start` is the offset of data[0] from
// the start of the filtered data (word alignment counts from there). A tail
// of fewer than four bytes is left as it is.
void arm_branch_decode(uint8_t* data, size_t size, uint32_t start);

}  // namespace xz
