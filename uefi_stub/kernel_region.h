// Where the kernel goes on the UEFI road: the stub, not the decompressor,
// reserves the region, and the start-up's UEFI entry relies on its layout.
#pragma once

#include "efi/base_types.h"

namespace stub {

// The memory contract with the start-up's UEFI entry, all of it derived from
// kernel_base, a 2 MiB-aligned address. The 12 KiB from kernel_base up are
// not reserved; the reservation holds the page directory, the 16 KiB below
// kernel_destination, and the kernel from there on.
struct kernel_region_layout {
  static constexpr uint32_t kernel_base_alignment = 0x200000;
  static constexpr uint32_t reserve_bytes = 0x2000000;  // 32 MiB of EfiLoaderData pages

  uint32_t kernel_base;

  constexpr uint32_t reserve_addr() const { return kernel_base + 0x3000; }
  constexpr uint32_t page_directory() const { return kernel_base + 0x4000; }
  constexpr uint32_t kernel_destination() const { return kernel_base + 0x8000; }
  constexpr uint32_t reserve_end() const { return reserve_addr() + reserve_bytes; }
};

// The one allocation the region is taken from: the reservation and the room
// to shift it to a 2 MiB boundary.
inline constexpr uint32_t kernel_region_allocation_bytes = 0x2200000;  // 34 MiB

static_assert(kernel_region_layout{0}.reserve_addr() < kernel_region_layout{0}.page_directory());
static_assert(kernel_region_layout{0}.kernel_destination() - kernel_region_layout{0}.page_directory() == 0x4000,
              "a 16 KiB page directory");
// The decompressed kernel with its zero-filled room must fit in these bytes
// (the image builder refuses a kernel that does not: tools/image_layout.py).
inline constexpr uint32_t kernel_room_bytes =
    kernel_region_layout{0}.reserve_end() - kernel_region_layout{0}.kernel_destination();
static_assert(kernel_room_bytes == 0x1FFB000);
// Rounding kernel_base up to 2 MiB moves the reservation less than 2 MiB
// above the allocation's start, and the allocation has that room beyond it.
static_assert(kernel_region_allocation_bytes - kernel_region_layout::reserve_bytes ==
              kernel_region_layout::kernel_base_alignment);

// Reserves the kernel region in the first conventional, not hot-pluggable
// stretch of the memory map that holds 34 MiB. On success writes
// kernel_base + 0x8000 to *kernel_destination, 0 to *image_bytes (the image is
// never copied), and the 32 MiB reservation that a failed boot must release.
// On failure writes nothing and has printed its message.
EFI_STATUS reserve_kernel_region(uint32_t* kernel_destination, uint32_t* image_bytes, uint32_t* reserve_addr,
                                 uint32_t* reserve_bytes);

// Copies image_bytes from *image_address into allocation_bytes of new
// EfiLoaderData pages: at preferred_address when it is free, else at the
// first fit (alignment, lowest_address) of the memory map. On success
// *image_address holds the copy's address; the old image stays allocated.
// EFI_INVALID_PARAMETER without image_address, image_bytes or with more
// image_bytes than allocation_bytes. No step of the boot calls it.
EFI_STATUS move_image_to_usable_memory(uint32_t* image_address, uint32_t image_bytes, uint32_t allocation_bytes,
                                       uint32_t preferred_address, uint32_t alignment, uint32_t lowest_address);

}  // namespace stub
