// Page and pool services over the memory model, with their accounting.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>

#include "fake_firmware.h"

namespace fake {
namespace {

// Pool blocks are filled with this, so that nothing counts on zeroed pool.
constexpr uint8_t fresh_pool_byte = 0xA5;

// Conventional memory is refused because the map uses that type for free pages, so an allocation
// of it would look free. Values from EfiMaxMemoryType up to 0x6FFFFFFF are refused as well.
bool valid_allocation_type(EFI_MEMORY_TYPE type) {
  return (type < EfiMaxMemoryType && type != EfiConventionalMemory) || type >= 0x70000000;
}

std::string hex(uint64_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

}  // namespace

EFI_STATUS firmware::allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                    EFI_PHYSICAL_ADDRESS* memory) {
  EFI_STATUS status;
  // The call goes to begin before any argument is checked, and when begin returns true its status
  // ends the call with nothing changed. Injected failures come out this way, and the other
  // services here start alike.
  if (begin({service::AllocatePages, {type, memory_type, pages, memory ? *memory : 0}}, &status)) return status;
  if (!memory || type > AllocateAddress || !valid_allocation_type(memory_type) || pages == 0)
    return EFI_INVALID_PARAMETER;

  uint64_t start;
  if (type == AllocateAddress) {
    start = *memory;
    if ((start & (EFI_PAGE_SIZE - 1)) || !memory_.allocate_at(start, pages, memory_type)) return EFI_NOT_FOUND;
  } else {
    // The limit is inclusive: it bounds the last byte of the allocation, not its start. For
    // AllocateAnyPages the incoming *memory is ignored and only written.
    const uint64_t highest = type == AllocateMaxAddress ? *memory : ~0ull;
    if (!memory_.allocate_highest(pages, memory_type, highest, &start)) return EFI_OUT_OF_RESOURCES;
  }
  // Only page allocations are recorded here. Pool blocks take pages from the same model without an
  // entry in pages_, so free_pages does not accept them.
  pages_[start] = {start, pages, memory_type};
  *memory = start;
  return EFI_SUCCESS;
}

// Any part of an earlier allocation may be freed, as firmware allows; pages
// that no allocation holds are a double or a wild free.
EFI_STATUS firmware::free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  EFI_STATUS status;
  if (begin({service::FreePages, {memory, pages}}, &status)) return status;
  if (memory & (EFI_PAGE_SIZE - 1)) return EFI_INVALID_PARAMETER;
  const uint64_t end = memory + (static_cast<uint64_t>(pages) << EFI_PAGE_SHIFT);

  // covered is the first byte not yet known to be allocated. Each round takes the last allocation
  // starting at or below it and moves on to that one's end, so a range may span adjacent
  // allocations. With [0x1000, 0x3000) and [0x3000, 0x4000) held, freeing two pages at 0x2000
  // moves covered to 0x3000, then to 0x4000, which is the end.
  uint64_t covered = memory;
  for (auto it = pages_.upper_bound(memory); covered < end;) {
    if (it == pages_.begin()) break;
    const page_allocation& a = std::prev(it)->second;
    const uint64_t a_end = a.start + (a.pages << EFI_PAGE_SHIFT);
    if (a.start > covered || a_end <= covered) break;
    covered = a_end;
    it = pages_.upper_bound(covered);
  }
  // Zero pages need their own test: end equals memory then, the walk does not run, and the range
  // would pass as covered.
  if (pages == 0 || covered < end) {
    problem("FreePages of " + hex(memory) + ", " + std::to_string(pages) + " pages, not all allocated");
    return EFI_NOT_FOUND;
  }

  // The records are rebuilt rather than edited during the walk. An allocation cut by the range
  // leaves up to two pieces of its old type, one before memory and one from end on; a range inside
  // it leaves both.
  std::map<uint64_t, page_allocation> rest;
  for (const auto& [start, a] : pages_) {
    const uint64_t a_end = a.start + (a.pages << EFI_PAGE_SHIFT);
    if (a_end <= memory || end <= a.start) {
      rest[start] = a;
      continue;
    }
    if (a.start < memory) rest[a.start] = {a.start, (memory - a.start) >> EFI_PAGE_SHIFT, a.type};
    if (end < a_end) rest[end] = {end, (a_end - end) >> EFI_PAGE_SHIFT, a.type};
  }
  pages_ = std::move(rest);
  memory_.release(memory, pages);
  return EFI_SUCCESS;
}

EFI_STATUS firmware::get_memory_map(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key, UINTN* descriptor_size,
                                    uint32_t* descriptor_version) {
  EFI_STATUS status;
  if (begin({service::GetMemoryMap, {size ? *size : 0, map != nullptr}}, &status)) return status;
  if (!size) return EFI_INVALID_PARAMETER;
  // Both are set before the size check, so that a probe without a buffer learns them too.
  if (descriptor_size) *descriptor_size = descriptor_size_;
  if (descriptor_version) *descriptor_version = descriptor_version_;
  const std::vector<memory_region>& regions = memory_.regions();
  const UINTN needed = regions.size() * descriptor_size_;
  // A call without a buffer always learns the size, even of an empty map.
  if (*size < needed || !map) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // The key is checked only once the buffer is large enough, so a probe with a null key still gets
  // its size.
  if (!key) return EFI_INVALID_PARAMETER;
  auto* bytes = reinterpret_cast<uint8_t*>(map);
  std::memset(bytes, 0, needed);
  for (size_t i = 0; i < regions.size(); ++i) {
    EFI_MEMORY_DESCRIPTOR d{regions[i].type, regions[i].start, 0, regions[i].pages, regions[i].attribute};
    // Entries lie descriptor_size_ bytes apart, which may differ from the structure's size.
    // Copying the smaller of the two keeps an entry out of its neighbour, and any bytes beyond the
    // structure stay zero from the memset.
    std::memcpy(bytes + i * descriptor_size_, &d, sizeof d < descriptor_size_ ? sizeof d : descriptor_size_);
  }
  *size = needed;
  *key = static_cast<UINTN>(memory_.key());
  return EFI_SUCCESS;
}

// Every pool block takes pages of its own in the map, so that the map
// changes with each allocation as much as it could on real firmware.
EFI_STATUS firmware::allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  EFI_STATUS status;
  if (begin({service::AllocatePool, {type, size}}, &status)) return status;
  if (!buffer || !valid_allocation_type(type)) return EFI_INVALID_PARAMETER;
  void* block = take_pool(type, size);
  if (!block) return EFI_OUT_OF_RESOURCES;
  *buffer = block;
  return EFI_SUCCESS;
}

// A block has two places: its bytes come from the host's heap, while pages of the model are taken
// for the map's sake alone. The two addresses are unrelated, so the record keeps both.
void* firmware::take_pool(EFI_MEMORY_TYPE type, UINTN size) {
  // Rounds up to whole pages: 0x1001 bytes take 2. A size of 0 still takes one page, so that each
  // block shows in the map.
  const uint64_t pages = size ? (static_cast<uint64_t>(size) + EFI_PAGE_SIZE - 1) >> EFI_PAGE_SHIFT : 1;
  uint64_t start;
  if (!memory_.allocate_highest(pages, type, ~0ull, &start)) return nullptr;
  // Exactly size bytes, so that address sanitisers see any access beyond.
  void* block = std::malloc(size ? size : 1);
  // A full host heap is the test process's trouble and no firmware behaviour to imitate, so it is
  // not turned into a status.
  if (!block) std::abort();
  std::memset(block, fresh_pool_byte, size);
  pool_[block] = {block, size, type, start, pages};
  return block;
}

EFI_STATUS firmware::free_pool(void* buffer) {
  EFI_STATUS status;
  if (begin({service::FreePool, {reinterpret_cast<uintptr_t>(buffer)}}, &status)) return status;
  // Only the exact address that allocate_pool gave out is found; a pointer into the middle of a
  // block is a problem like a double free.
  const auto block = pool_.find(buffer);
  if (block == pool_.end()) {
    problem("FreePool of " + hex(reinterpret_cast<uintptr_t>(buffer)) + ", which is no allocated pool block");
    return EFI_INVALID_PARAMETER;
  }
  // This is reported but not refused: the block is freed and the caller sees success, so only the
  // problem list tells.
  for (const EFI_CONFIGURATION_TABLE& t : tables_)
    if (t.VendorTable == buffer)
      problem("FreePool of " + hex(reinterpret_cast<uintptr_t>(buffer)) + " while it is installed as a table");
  // The model's pages are read from the record, so this must come before the erase.
  memory_.release(block->second.model_start, block->second.model_pages);
  std::free(buffer);
  pool_.erase(block);
  return EFI_SUCCESS;
}

std::vector<pool_block> firmware::outstanding_pool() const {
  std::vector<pool_block> result;
  for (const auto& [address, block] : pool_) result.push_back(block);
  return result;
}

// The result is ordered by start address. After a partial free it holds the remaining pieces, not
// the allocation as first made.
std::vector<page_allocation> firmware::outstanding_pages() const {
  std::vector<page_allocation> result;
  for (const auto& [start, a] : pages_) result.push_back(a);
  return result;
}

std::string firmware::allocation_report() const {
  std::ostringstream text;
  for (const auto& [address, block] : pool_)
    text << "pool block " << address << " of " << block.size << " bytes, type " << block.type << "\n";
  for (const auto& [start, a] : pages_)
    text << "pages at " << hex(start) << ", " << a.pages << " of them, type " << a.type << "\n";
  for (const auto& event : events_) text << "open event " << event.get() << " of type " << hex(event->type) << "\n";
  return text.str();
}

}  // namespace fake
