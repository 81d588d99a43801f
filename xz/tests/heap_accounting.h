// heap_alloc and heap_free for hosted builds: malloc underneath, with the
// figures that tests compare against the decoder's budget, and an injected
// failure for out-of-memory paths.
#pragma once

#include <cstddef>

struct heap_figures {
  int live_blocks;       // allocated and not yet released
  size_t live_bytes;
  int blocks;            // allocations since the last reset
  size_t bytes;          // their sizes added up
  size_t largest_block;
};

heap_figures heap_snapshot();
void heap_reset_figures();
// The allocation after `successes` more successful ones fails; -1 turns
// failure injection off.
void heap_fail_after(int successes);
