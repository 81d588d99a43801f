/*
 * Claims the pages between a loaded image and the end of its decompressor heap. One allocation of
 * the whole range is tried first; if it is refused, each page is tried alone, and a refused page
 * is looked up in the memory map. The bits in held_pages record what was obtained, and release
 * relies on them alone, on the failure path too.
 */
#include "unpack_heap_room.h"

#include "console.h"
#include "memory_map.h"
#include "runtime.h"
#include "system_table.h"

namespace stub {

namespace {

constexpr uint32_t page_bytes = 4096;

uint32_t round_up_to_page(uint32_t address) { return (address + page_bytes - 1) & ~(page_bytes - 1); }

bool allocate_at(uint32_t address, uint32_t pages) {
  EFI_PHYSICAL_ADDRESS where = address;
  return boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages, &where) == EFI_SUCCESS;
}

// Boot-services memory is the firmware's only until ExitBootServices.
bool free_after_exit(const memory_map_record* map, uint32_t address) {
  const uint8_t* descriptors = memory_map_descriptors(const_cast<memory_map_record*>(map));
  for (uint32_t i = 0; i < memory_map_descriptor_count(map); ++i) {
    EFI_MEMORY_DESCRIPTOR d;
    // Steps by the firmware's stride, which may exceed the size of the struct.
    memcpy(&d, descriptors + i * map->descriptor_stride, sizeof d);
    const uint64_t end = d.PhysicalStart + (d.NumberOfPages << EFI_PAGE_SHIFT);
    if (d.PhysicalStart <= address && address < end)
      return d.Type == EfiBootServicesCode || d.Type == EfiBootServicesData;
  }
  // An address that no descriptor covers counts as unusable, so the reservation fails.
  return false;
}

}  // namespace

EFI_STATUS reserve_unpack_heap_room(uint32_t image_base, uint32_t image_size, uint32_t heap_end,
                                    unpack_heap_room* room) {
  const uint32_t first = round_up_to_page(image_base + image_size);
  const uint32_t end = round_up_to_page(heap_end);
  *room = {first, end > first ? (end - first) / page_bytes : 0, 0};
  if (room->page_count == 0) return EFI_SUCCESS;
  if (room->page_count > 32) return EFI_INVALID_PARAMETER;  // the heap is 64 KiB
  if (allocate_at(first, room->page_count)) {
    // Shifting a 32-bit value by 32 is undefined, so a full room gets its mask directly; 17 pages
    // give 0x1ffff.
    room->held_pages = room->page_count == 32 ? ~0u : (1u << room->page_count) - 1;
    return EFI_SUCCESS;
  }
  // Something holds part of the room: take the free pages one by one and
  // make sure the rest is the firmware's until boot services end.
  memory_map_record* map = nullptr;
  EFI_STATUS status = EFI_SUCCESS;
  for (uint32_t i = 0; i < room->page_count && status == EFI_SUCCESS; ++i) {
    const uint32_t page = first + i * page_bytes;
    if (allocate_at(page, 1)) {
      room->held_pages |= 1u << i;
      continue;
    }
    // The map is read at most once, on the first refused page, and reused for later ones.
    if (map == nullptr && (status = fetch_memory_map(&map, false)) != EFI_SUCCESS) break;
    if (!free_after_exit(map, page)) {
      log_printf(MSG_ERROR "ERROR: The memory after the image at 0x%08x is in use: no room for the decompressor\n",
                 page);
      status = EFI_LOAD_ERROR;
    }
  }
  if (map != nullptr) boot_services()->FreePool(map);
  if (status != EFI_SUCCESS) release_unpack_heap_room(room);
  return status;
}

// Frees page by page even when the room came from one allocation, so both paths share this loop.
// Clearing the bits makes a repeated call free nothing.
void release_unpack_heap_room(unpack_heap_room* room) {
  for (uint32_t i = 0; i < room->page_count; ++i)
    if (room->held_pages & (1u << i)) boot_services()->FreePages(room->first_page + i * page_bytes, 1);
  room->held_pages = 0;
}

}  // namespace stub
