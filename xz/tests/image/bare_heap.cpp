/*
 * Serves heap_alloc by advancing an offset through a static array, and counts live blocks to know
 * when to rewind it.
 */
#include "bare_heap.h"

#include "xz.h"

namespace bare_heap {

constexpr uint32_t size = 64 * 1024;
alignas(8) uint8_t heap[size];
uint32_t used;
int32_t live;
uint32_t peak;

}  // namespace bare_heap

extern "C" {

void* heap_alloc(int32_t size) {
  using namespace bare_heap;
  if (size < 0) return nullptr;
  const uint32_t start = (used + 7) & ~7u;
  // The parameter hides the constant of the same name, hence the qualifier.
  if (start + static_cast<uint32_t>(size) >= bare_heap::size) return nullptr;
  used = start + static_cast<uint32_t>(size);
  if (used > peak) peak = used;
  ++live;
  return heap + start;
}

void heap_free(void*) {
  // The pointer is ignored: only the count matters, so each call must match one successful
  // heap_alloc.
  if (--bare_heap::live == 0) bare_heap::used = 0;
}

void report_division_by_zero(void) {}
void report_buffer_overflow(const char*) {}
[[noreturn]] void halt_with_message(const char*) {
  for (;;) {
  }
}
}
