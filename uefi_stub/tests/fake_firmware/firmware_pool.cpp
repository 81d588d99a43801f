// Pool that the firmware hands out of its own accord, as the result of a
// protocol call: the caller frees it with FreePool, and the accounting sees
// it like any pool block.
#include <cstdlib>
#include <cstring>

#include "fake_firmware.h"

namespace fake {

void* firmware::firmware_pool(uint64_t size) {
  const uint64_t pages = size ? (size + EFI_PAGE_SIZE - 1) >> EFI_PAGE_SHIFT : 1;
  uint64_t start;
  if (!memory_.allocate_highest(pages, EfiBootServicesData, ~0ull, &start)) return nullptr;
  void* block = std::malloc(size ? size : 1);
  if (!block) std::abort();
  pool_[block] = {block, size, EfiBootServicesData, start, pages};
  return block;
}

}  // namespace fake
