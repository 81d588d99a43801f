// The stub's main boot sequence: what the kernel receives besides its device
// tree, then the tree, the exit from boot services and the decompressor.
#pragma once

#include "efi/loaded_image.h"
#include "road_calls.h"

namespace stub {

// The empty list of memory reservations handed to the kernel under
// MEMRESERVE_LIST_GUID: no entries and no further list.
struct memreserve_list_head {
  uint32_t size;
  uint32_t count;
  uint64_t next;
};
static_assert(offsetof(memreserve_list_head, size) == 0);
static_assert(offsetof(memreserve_list_head, count) == 4);
static_assert(offsetof(memreserve_list_head, next) == 8);
static_assert(sizeof(memreserve_list_head) == 16);

// The runtime services of the firmware, when no EFI_RT_PROPERTIES_TABLE
// says otherwise: the 14 defined ones.
inline constexpr uint32_t runtime_services_all = 0x3FFF;

// The initrd lies below this highest address: within 512 MiB of the 4 MiB
// block that holds the kernel, and below 4 GiB.
uint32_t initrd_hard_limit(uint32_t kernel_destination);

// Returns only when the boot fails, with the failing status.
EFI_STATUS stub_prepare_and_boot(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* image,
                                 uint32_t kernel_destination, char* command_line);

// The graphics step's way to display_info_alloc.
display_info_record* display_info_alloc_forward();

}  // namespace stub
