// A bump allocator over the 64 KiB decompressor heap. It only resets when
// every allocation has been released; there is no other reuse.
#include "decompress.h"

extern "C" {

uintptr_t heap_start;
uintptr_t heap_end;  // 0: no limit but the top of the address space
uintptr_t heap_cursor;  // 0 until the first allocation
int32_t heap_live_count;

void* heap_alloc(int32_t size) {
  if (size < 0) return nullptr;
  const uintptr_t cursor = heap_cursor ? heap_cursor : heap_start;
  const uintptr_t end = heap_end != 0 ? heap_end : ~uintptr_t{0};
  const uintptr_t block = (cursor + 7) & ~uintptr_t{7};
  // Compared as room left, never as block + size: near the top of the
  // address space that sum wraps round below the end. A cursor in the last
  // seven bytes has no aligned block above it at all (block < cursor).
  if (block < cursor || block >= end || static_cast<uint32_t>(size) >= end - block) {
    // The cursor stays at the end: every later request fails too, until
    // the live count comes back to 0.
    heap_cursor = end;
    return nullptr;
  }
  heap_cursor = block + static_cast<uint32_t>(size);
  ++heap_live_count;
  return reinterpret_cast<void*>(block);
}

void heap_free(void*) {
  if (--heap_live_count == 0) heap_cursor = heap_start;
}

}  // extern "C"
