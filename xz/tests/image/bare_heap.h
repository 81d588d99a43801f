// The image's heap for the bare-metal programs that run the decoder: 64 KiB,
// bump allocation, reset when everything is released; plus the halt and
// report hooks the support routines call.
#pragma once

#include <stdint.h>

namespace bare_heap {

extern uint32_t used;
extern int32_t live;
extern uint32_t peak;

}  // namespace bare_heap
