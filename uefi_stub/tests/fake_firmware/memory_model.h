// The fake firmware's memory map: descriptors in the firmware's order (not
// necessarily by address), split and merged as pages are handed out and
// given back, with a map key that changes with every change of the map.
#pragma once

#include <cstdint>
#include <vector>

#include "efi/memory_types.h"

namespace fake {

struct memory_region {
  EFI_MEMORY_TYPE type;
  uint64_t start;
  uint64_t pages;
  uint64_t attribute = 0;

  uint64_t end() const { return start + (pages << EFI_PAGE_SHIFT); }
  bool operator==(const memory_region&) const = default;
};

class memory_model {
 public:
  void set_regions(std::vector<memory_region> regions);
  const std::vector<memory_region>& regions() const { return regions_; }
  uint64_t key() const { return key_; }

  // Takes the highest-placed free pages whose last byte lies at or below
  // highest_byte; false when no free stretch holds them.
  bool allocate_highest(uint64_t pages, EFI_MEMORY_TYPE type, uint64_t highest_byte, uint64_t* start);
  // Takes exactly [start, start + pages); false unless one free stretch holds it.
  bool allocate_at(uint64_t start, uint64_t pages, EFI_MEMORY_TYPE type);
  // Gives [start, start + pages) back as free memory.
  void release(uint64_t start, uint64_t pages);

 private:
  void convert(uint64_t start, uint64_t end, EFI_MEMORY_TYPE type);
  void merge_neighbours();

  std::vector<memory_region> regions_;
  uint64_t key_ = 1;
};

}  // namespace fake
