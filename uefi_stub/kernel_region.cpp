#include "kernel_region.h"

#include "console.h"
#include "memory_map.h"
#include "runtime.h"
#include "system_table.h"

namespace stub {
namespace {

constexpr uint32_t block_offset_mask = kernel_region_layout::kernel_base_alignment - 1;
// Up to this offset into its 2 MiB block, the allocation's start still lies
// at or below the reservation when kernel_base is rounded down.
constexpr uint32_t largest_offset_rounded_down = 0x3000;

// Rounded up without overflow, so that no size wraps to a small page count.
inline uint32_t page_count(uint32_t size) { return (size >> EFI_PAGE_SHIFT) + ((size & (EFI_PAGE_SIZE - 1)) != 0); }

// Gives pages of the allocation back; the firmware keeps them when it
// refuses, and the boot goes on either way.
void give_back(uint64_t start, uint64_t end) {
  if (end > start) boot_services()->FreePages(start, static_cast<UINTN>((end - start) >> EFI_PAGE_SHIFT));
}

}  // namespace

EFI_STATUS reserve_kernel_region(uint32_t* kernel_destination, uint32_t* image_bytes, uint32_t* reserve_addr,
                                 uint32_t* reserve_bytes) {
  uint32_t start;
  const EFI_STATUS status = allocate_first_fit(kernel_region_allocation_bytes, EFI_PAGE_SIZE, &start, 0);
  if (status != EFI_SUCCESS) {
    log_printf(MSG_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
    return status;
  }

  kernel_region_layout layout{start & ~block_offset_mask};
  if ((start & block_offset_mask) > largest_offset_rounded_down) {
    layout.kernel_base += kernel_region_layout::kernel_base_alignment;
    log_printf(MSG_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n", start, layout.kernel_base);
  }

  // The allocation ends at or below 4 GiB; 64 bits keep an end of exactly
  // 4 GiB from wrapping.
  give_back(start, layout.reserve_addr());
  give_back(layout.reserve_end(), static_cast<uint64_t>(start) + kernel_region_allocation_bytes);

  *kernel_destination = layout.kernel_destination();
  *image_bytes = 0;
  *reserve_addr = layout.reserve_addr();
  *reserve_bytes = kernel_region_layout::reserve_bytes;
  log_printf(MSG_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n", *kernel_destination, *reserve_addr);
  return EFI_SUCCESS;
}

EFI_STATUS move_image_to_usable_memory(uint32_t* image_address, uint32_t image_bytes, uint32_t allocation_bytes,
                                       uint32_t preferred_address, uint32_t alignment, uint32_t lowest_address) {
  if (image_address == nullptr || image_bytes == 0 || image_bytes > allocation_bytes) return EFI_INVALID_PARAMETER;

  EFI_PHYSICAL_ADDRESS wanted = preferred_address;
  uint32_t copy_address = preferred_address;
  EFI_STATUS status =
      boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, page_count(allocation_bytes), &wanted);
  if (status != EFI_SUCCESS) {
    status = allocate_first_fit(allocation_bytes, alignment, &copy_address, lowest_address);
    if (status != EFI_SUCCESS) {
      log_printf(MSG_ERROR "ERROR: Failed to allocate usable memory for kernel.\n");
      return status;
    }
  }

  // Fresh pages: the copy never overlaps the image.
  memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(copy_address)),
         reinterpret_cast<const void*>(static_cast<uintptr_t>(*image_address)), image_bytes);
  *image_address = copy_address;
  return EFI_SUCCESS;
}

}  // namespace stub
