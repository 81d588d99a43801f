/*
 * Maps anonymous memory, turns it into the firmware's whole memory map as conventional pages, and
 * unmaps it on destruction; the test program aborts if the mapping fails.
 */
#include "backed_memory.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

namespace fake {

backed_memory::backed_memory(firmware& fw, uint32_t bytes) : bytes_(bytes) {
  mapping_ = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping_ == MAP_FAILED) {
    std::perror("fake firmware: mmap");
    std::abort();
  }
  start_ = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mapping_));
  fw.set_memory_map({{EfiConventionalMemory, start_, bytes >> EFI_PAGE_SHIFT}});
}

backed_memory::~backed_memory() { munmap(mapping_, bytes_); }

}  // namespace fake
