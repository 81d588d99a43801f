/*
 * Maps one alignment more than asked for, so that an aligned start still leaves room for every
 * byte, and later unmaps the whole mapping.
 */
#include "backed_stretch.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

namespace fake {

backed_stretch::backed_stretch(uint64_t bytes, uint64_t alignment) : bytes_(bytes) {
  mapping_bytes_ = bytes + alignment;
  mapping_ = mmap(nullptr, mapping_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping_ == MAP_FAILED) {
    std::fprintf(stderr, "fake firmware: no room for %llu bytes of backed memory\n",
                 static_cast<unsigned long long>(bytes));
    std::abort();
  }
  const uint64_t base = reinterpret_cast<uintptr_t>(mapping_);
  // Rounds up: base 0x12345000 with alignment 0x200000 gives 0x12400000.
  start_ = (base + alignment - 1) & ~(alignment - 1);
}

backed_stretch::~backed_stretch() { munmap(mapping_, mapping_bytes_); }

}  // namespace fake
