// Snapshots of the firmware memory map, and the page allocators of the stub.
// Sizes and addresses at this interface are 32 bits wide.
#pragma once

#include "efi/memory_types.h"

namespace stub {

// One snapshot of the memory map, in one pool block: this head, then the
// descriptors from byte 24. The exit-time snapshot is handed to the kernel as
// a configuration table, so the whole head is part of the interface.
struct memory_map_record {
  uint32_t descriptor_bytes;           // room before a fill; the bytes written after it
  uint32_t descriptor_stride;          // the firmware's DescriptorSize
  uint32_t descriptor_layout_version;  // the firmware's DescriptorVersion
  uint32_t exit_key;                   // the firmware's MapKey
  uint32_t capacity;                   // descriptor bytes allocated
  uint32_t reserved;                   // never written
};
static_assert(offsetof(memory_map_record, descriptor_bytes) == 0);
static_assert(offsetof(memory_map_record, descriptor_stride) == 4);
static_assert(offsetof(memory_map_record, descriptor_layout_version) == 8);
static_assert(offsetof(memory_map_record, exit_key) == 12);
static_assert(offsetof(memory_map_record, capacity) == 16);
static_assert(offsetof(memory_map_record, reserved) == 20);
static_assert(sizeof(memory_map_record) == 24);

// Room for this many descriptors beyond those of the probe takes up the growth
// of the map between the probe and the fill, and one refill at the exit.
inline constexpr uint32_t memory_map_spare_descriptors = 32;

inline uint8_t* memory_map_descriptors(memory_map_record* record) {
  return reinterpret_cast<uint8_t*>(record) + sizeof(memory_map_record);
}

// Whole descriptors in bytes of a map. A DescriptorSize below the size of the
// structure (0 included), which no correct firmware reports, would have every
// walker read, and write, past the map: such a map counts as empty.
inline uint32_t memory_map_descriptor_count(uint32_t bytes, uint32_t stride) {
  return stride >= sizeof(EFI_MEMORY_DESCRIPTOR) ? bytes / stride : 0;
}

// The descriptors filled in.
inline uint32_t memory_map_descriptor_count(const memory_map_record* record) {
  return memory_map_descriptor_count(record->descriptor_bytes, record->descriptor_stride);
}

// A new snapshot owned by the caller. With install set it is EfiACPIReclaimMemory
// pool installed under EXIT_MEMORY_MAP_GUID, else EfiLoaderData pool. On
// failure *record_out is untouched and nothing stays allocated or installed.
EFI_STATUS fetch_memory_map(memory_map_record** record_out, bool install);

// EfiLoaderData pages for size bytes that end at or below highest_address + 1.
EFI_STATUS alloc_pages_below(uint32_t size, uint32_t* address_out, uint32_t highest_address);

// Frees pages that one of the allocators handed out; a size of 0 frees nothing.
void release_pages(uint32_t size, uint32_t address);

// EfiLoaderData pages for size bytes at the lowest aligned address, at or above
// lowest_address, of the first free stretch of the map (in the firmware's
// order) that is not hot-pluggable and can hold them. alignment is a power of
// two; below 4 KiB it counts as 4 KiB.
EFI_STATUS allocate_first_fit(uint32_t size, uint32_t alignment, uint32_t* address_out, uint32_t lowest_address);

}  // namespace stub
