/*
 * Models the firmware's memory map as a list of typed page ranges that allocations carve up and
 * releases join again. Allocation and release both end in convert, which rewrites the list and
 * then merges neighbours. key_ goes up with each conversion and each replacement of the map, so a
 * key taken earlier no longer matches.
 */
#include "memory_model.h"

#include <algorithm>

namespace fake {

// The regions are taken as given, in their order and without merging.
void memory_model::set_regions(std::vector<memory_region> regions) {
  regions_ = std::move(regions);
  ++key_;
}

bool memory_model::allocate_highest(uint64_t pages, EFI_MEMORY_TYPE type, uint64_t highest_byte, uint64_t* start) {
  const uint64_t bytes = pages << EFI_PAGE_SHIFT;
  bool found = false;
  uint64_t best = 0;
  for (const memory_region& r : regions_) {
    if (r.type != EfiConventionalMemory || r.pages < pages) continue;
    // top is the last usable byte, not the end, so a limit of ~0ull does not overflow.
    const uint64_t top = std::min(r.end() - 1, highest_byte);
    // The first test keeps the subtraction from wrapping when the limit lies below the region.
    if (top < r.start || top - r.start + 1 < bytes) continue;
    // Two pages under a limit of 0x1057ff: 0x105800 - 0x2000 = 0x103800, rounded down to 0x103000.
    const uint64_t candidate = (top + 1 - bytes) & ~static_cast<uint64_t>(EFI_PAGE_SIZE - 1);
    if (candidate < r.start) continue;
    if (!found || candidate > best) best = candidate;
    found = true;
  }
  if (!found) return false;
  convert(best, best + bytes, type);
  *start = best;
  return true;
}

// The range must lie within one conventional descriptor; one that spans two is refused even when
// both are free.
bool memory_model::allocate_at(uint64_t start, uint64_t pages, EFI_MEMORY_TYPE type) {
  const uint64_t end = start + (pages << EFI_PAGE_SHIFT);
  for (const memory_region& r : regions_) {
    if (r.type == EfiConventionalMemory && r.start <= start && end <= r.end()) {
      convert(start, end, type);
      return true;
    }
  }
  return false;
}

// The present type is not checked, and addresses outside the map are ignored.
void memory_model::release(uint64_t start, uint64_t pages) {
  convert(start, start + (pages << EFI_PAGE_SHIFT), EfiConventionalMemory);
}

// Every descriptor that overlaps [start, end) is split at its edges and its
// overlapping part takes the new type, in place, so the order of the map
// stays the firmware's.
void memory_model::convert(uint64_t start, uint64_t end, EFI_MEMORY_TYPE type) {
  std::vector<memory_region> result;
  for (const memory_region& r : regions_) {
    if (r.end() <= start || end <= r.start) {
      result.push_back(r);
      continue;
    }
    // Converting 0x104000 to 0x106000 in 16 pages at 0x100000 gives pieces of 4, 2 and 10 pages,
    // all with the old attributes.
    const uint64_t cut_start = std::max(r.start, start);
    const uint64_t cut_end = std::min(r.end(), end);
    if (r.start < cut_start) result.push_back({r.type, r.start, (cut_start - r.start) >> EFI_PAGE_SHIFT, r.attribute});
    result.push_back({type, cut_start, (cut_end - cut_start) >> EFI_PAGE_SHIFT, r.attribute});
    if (cut_end < r.end()) result.push_back({r.type, cut_end, (r.end() - cut_end) >> EFI_PAGE_SHIFT, r.attribute});
  }
  regions_ = std::move(result);
  merge_neighbours();
  ++key_;
}

// Like firmware, neighbours in the map that continue each other with the
// same type and attributes become one descriptor.
void memory_model::merge_neighbours() {
  std::vector<memory_region> result;
  for (const memory_region& r : regions_) {
    if (!result.empty()) {
      memory_region& last = result.back();
      // Only entries next to each other in the list are joined, so adjoining ranges listed apart
      // stay separate.
      if (last.type == r.type && last.attribute == r.attribute && last.end() == r.start) {
        last.pages += r.pages;
        continue;
      }
    }
    result.push_back(r);
  }
  regions_ = std::move(result);
}

}  // namespace fake
