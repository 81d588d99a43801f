#include "memory_map.h"

#include "efi/guids.h"
#include "runtime.h"
#include "system_table.h"

namespace stub {
namespace {

constexpr uint64_t four_gib = 0x100000000ull;
constexpr uint64_t pages_in_four_gib = four_gib >> EFI_PAGE_SHIFT;

// Rounded up without overflow, so no size wraps to a small page count.
inline uint32_t page_count(uint32_t size) {
  return (size >> EFI_PAGE_SHIFT) + ((size & (EFI_PAGE_SIZE - 1)) != 0);
}

// Whether [start, start + bytes) lies inside the descriptor. The caller has
// made sure that start is at or above PhysicalStart and that the range ends
// at or below 4 GiB.
bool descriptor_holds(const EFI_MEMORY_DESCRIPTOR& d, uint64_t start, uint64_t bytes) {
  if (d.NumberOfPages >= pages_in_four_gib) return true;  // reaches past 4 GiB from its start
  return start + bytes <= d.PhysicalStart + (d.NumberOfPages << EFI_PAGE_SHIFT);
}

}  // namespace

EFI_STATUS fetch_memory_map(memory_map_record** record_out, bool install) {
  EFI_BOOT_SERVICES* services = boot_services();
  const EFI_MEMORY_TYPE kind = install ? EfiACPIReclaimMemory : EfiLoaderData;

  UINTN map_size = 0;
  UINTN map_key = 0;
  UINTN descriptor_size = 0;
  uint32_t descriptor_version = 0;
  EFI_STATUS status = services->GetMemoryMap(&map_size, nullptr, &map_key, &descriptor_size, &descriptor_version);
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_LOAD_ERROR;

  const uint32_t capacity = static_cast<uint32_t>(map_size + memory_map_spare_descriptors * descriptor_size);
  void* block;
  status = services->AllocatePool(kind, capacity + sizeof(memory_map_record), &block);
  if (status != EFI_SUCCESS) return status;
  auto* record = static_cast<memory_map_record*>(block);

  // Installed before the fill, so that the map the kernel gets already
  // accounts for the table.
  if (install) {
    status = services->InstallConfigurationTable(&EXIT_MEMORY_MAP_GUID, record);
    if (status != EFI_SUCCESS) {
      services->FreePool(record);
      return status;
    }
  }

  record->descriptor_bytes = capacity;
  record->capacity = capacity;
  map_size = record->descriptor_bytes;
  status = services->GetMemoryMap(&map_size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(memory_map_descriptors(record)),
                                  &map_key, &descriptor_size, &descriptor_version);
  if (status != EFI_SUCCESS) {
    if (install) services->InstallConfigurationTable(&EXIT_MEMORY_MAP_GUID, nullptr);
    services->FreePool(record);
    return status;
  }
  record->descriptor_bytes = static_cast<uint32_t>(map_size);
  record->descriptor_stride = static_cast<uint32_t>(descriptor_size);
  record->descriptor_layout_version = descriptor_version;
  record->exit_key = static_cast<uint32_t>(map_key);
  *record_out = record;
  return EFI_SUCCESS;
}

EFI_STATUS alloc_pages_below(uint32_t size, uint32_t* address_out, uint32_t highest_address) {
  // The pages end on a page boundary at or below highest_address + 1; the
  // 32-bit arithmetic keeps 0xFFFFFFFF as it is.
  EFI_PHYSICAL_ADDRESS address = ((highest_address + 1) & ~(EFI_PAGE_SIZE - 1)) - 1;
  const EFI_STATUS status =
      boot_services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, page_count(size), &address);
  if (status == EFI_SUCCESS) *address_out = static_cast<uint32_t>(address);
  return status;
}

void release_pages(uint32_t size, uint32_t address) {
  if (size == 0) return;
  boot_services()->FreePages(address, page_count(size));
}

EFI_STATUS allocate_first_fit(uint32_t size, uint32_t alignment, uint32_t* address_out, uint32_t lowest_address) {
  memory_map_record* map;
  EFI_STATUS status = fetch_memory_map(&map, false);
  if (status != EFI_SUCCESS) return status;

  if (alignment < EFI_PAGE_SIZE) alignment = EFI_PAGE_SIZE;
  const uint32_t pages = page_count(size);
  const uint64_t bytes = static_cast<uint64_t>(pages) << EFI_PAGE_SHIFT;

  status = EFI_NOT_FOUND;
  const uint8_t* descriptors = memory_map_descriptors(map);
  const uint32_t count = memory_map_descriptor_count(map);
  for (uint32_t i = 0; i < count; ++i) {
    EFI_MEMORY_DESCRIPTOR d;
    memcpy(&d, descriptors + i * map->descriptor_stride, sizeof d);
    if (d.Type != EfiConventionalMemory) continue;
    if (d.Attribute & EFI_MEMORY_HOT_PLUGGABLE) continue;
    if (d.NumberOfPages < pages) continue;
    // Only a range wholly below 4 GiB can be handed back in 32 bits.
    if (d.PhysicalStart >= four_gib) continue;
    uint64_t start = d.PhysicalStart > lowest_address ? d.PhysicalStart : lowest_address;
    start = ((start - 1) | (alignment - 1)) + 1;
    if (start + bytes > four_gib) continue;
    if (!descriptor_holds(d, start, bytes)) continue;
    EFI_PHYSICAL_ADDRESS address = start;
    if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages, &address) == EFI_SUCCESS) {
      *address_out = static_cast<uint32_t>(start);
      status = EFI_SUCCESS;
      break;
    }
  }
  boot_services()->FreePool(map);
  return status;
}

}  // namespace stub
