// Where the decompressor heap of the running image ends: the image's own
// layout, so only the image build has it.
#include "unpack_heap_room.h"

extern "C" char startup_stack_end[];

namespace stub {

uint32_t running_unpack_heap_end() {
  constexpr uint32_t unpack_heap_bytes = 0x10000;
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(startup_stack_end)) + unpack_heap_bytes;
}

}  // namespace stub
