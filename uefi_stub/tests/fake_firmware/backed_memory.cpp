/*
 * Maps zeroed anonymous pages and unmaps them on destruction; the overload that takes a firmware
 * delegates the mapping, then makes the stretch its whole memory map.
 */
#include "backed_memory.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

namespace fake {
namespace {

// Below 2 GiB on x86-64 hosts; a 32-bit program has nothing above 4 GiB.
#ifdef MAP_32BIT
constexpr int low_mapping = MAP_32BIT;
#else
constexpr int low_mapping = 0;
#endif

}  // namespace

backed_memory::backed_memory(uint32_t bytes, uint32_t alignment) : bytes_(bytes) {
  // The extra alignment bytes leave room to round up: with base 0x12345000 and alignment 0x200000,
  // start becomes 0x12400000 and the stretch still ends inside the mapping.
  mapping_bytes_ = static_cast<uint64_t>(bytes) + alignment;
  mapping_ = mmap(nullptr, mapping_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | low_mapping, -1, 0);
  const uint64_t base = reinterpret_cast<uintptr_t>(mapping_);
  const uint64_t start = (base + alignment - 1) & ~static_cast<uint64_t>(alignment - 1);
  if (mapping_ == MAP_FAILED || start + bytes > 0x100000000ull) {
    std::fprintf(stderr, "fake firmware: no room below 4 GiB for %u bytes of backed memory\n", bytes);
    std::abort();
  }
  start_ = static_cast<uint32_t>(start);
}

backed_memory::backed_memory(firmware& fw, uint32_t bytes) : backed_memory(bytes) {
  fw.set_memory_map({free_region()});
}

backed_memory::~backed_memory() { munmap(mapping_, mapping_bytes_); }

}  // namespace fake
