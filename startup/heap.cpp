// A bump allocator over the 64 KiB decompressor heap. It only resets when
// every allocation has been released; there is no other reuse.
#include "decompress.h"

extern "C" {

uintptr_t heap_start;
uintptr_t heap_end;  // 0: no limit
uintptr_t heap_cursor;  // 0 until the first allocation
int32_t heap_live_count;

void* heap_alloc(int32_t size) {
  if (size < 0) return nullptr;
  uintptr_t cursor = heap_cursor ? heap_cursor : heap_start;
  const uintptr_t block = (cursor + 7) & ~uintptr_t{7};
  const uintptr_t next = block + static_cast<uint32_t>(size);
  // Stored before the limit test: after a refusal every later request fails
  // too, until the live count comes back to 0.
  heap_cursor = next;
  if (heap_end != 0 && next >= heap_end) return nullptr;
  ++heap_live_count;
  return reinterpret_cast<void*>(block);
}

void heap_free(void*) {
  if (--heap_live_count == 0) heap_cursor = heap_start;
}

}  // extern "C"
