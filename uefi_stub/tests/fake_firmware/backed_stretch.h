// Real memory behind a stretch of the fake firmware's memory map, for tests
// in which the stub writes the pages it allocates (device trees, loaded
// files): the model's addresses are then the process's own.
#pragma once

#include <cstdint>

#include "memory_model.h"

namespace fake {

class backed_stretch {
 public:
  // bytes of zeroed memory starting on a multiple of alignment (a power of
  // two, at least a page).
  backed_stretch(uint64_t bytes, uint64_t alignment);
  ~backed_stretch();
  backed_stretch(const backed_stretch&) = delete;
  backed_stretch& operator=(const backed_stretch&) = delete;

  uint64_t start() const { return start_; }
  uint64_t end() const { return start_ + bytes_; }
  // The stretch as free memory of the map.
  memory_region free_region() const { return {EfiConventionalMemory, start_, bytes_ >> EFI_PAGE_SHIFT}; }
  bool holds(uint64_t address, uint64_t bytes) const {
    return address >= start_ && address <= end() && bytes <= end() - address;
  }

 private:
  void* mapping_;
  uint64_t mapping_bytes_;
  uint64_t start_;
  uint64_t bytes_;
};

}  // namespace fake
