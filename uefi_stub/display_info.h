// The display description that the kernel receives as a configuration table
// under DISPLAY_INFO_GUID, and how it is filled from a graphics mode.
#pragma once

#include "efi/base_types.h"
#include "efi/graphics_output.h"

namespace stub {

// 64 bytes in the kernel's format: packed, little-endian, every byte not
// named here reserved and 0.
struct [[gnu::packed]] display_info_record {
  uint8_t reserved_0[15];
  uint8_t video_type;
  uint8_t reserved_16[2];
  uint16_t horizontal_pixels;
  uint16_t vertical_pixels;
  uint16_t bits_per_pixel;
  uint32_t frame_address_low;
  uint32_t frame_bytes;
  uint8_t reserved_32[4];
  uint16_t bytes_per_line;
  uint8_t red_mask_width;
  uint8_t red_mask_shift;
  uint8_t green_mask_width;
  uint8_t green_mask_shift;
  uint8_t blue_mask_width;
  uint8_t blue_mask_shift;
  uint8_t reserved_mask_width;
  uint8_t reserved_mask_shift;
  uint8_t reserved_46[4];
  uint16_t page_count;
  uint8_t reserved_52[2];
  uint32_t frame_flags;
  uint32_t frame_address_high;
  uint8_t reserved_62[2];
};
static_assert(offsetof(display_info_record, video_type) == 15);
static_assert(offsetof(display_info_record, horizontal_pixels) == 18);
static_assert(offsetof(display_info_record, vertical_pixels) == 20);
static_assert(offsetof(display_info_record, bits_per_pixel) == 22);
static_assert(offsetof(display_info_record, frame_address_low) == 24);
static_assert(offsetof(display_info_record, frame_bytes) == 28);
static_assert(offsetof(display_info_record, bytes_per_line) == 36);
static_assert(offsetof(display_info_record, red_mask_width) == 38);
static_assert(offsetof(display_info_record, red_mask_shift) == 39);
static_assert(offsetof(display_info_record, green_mask_width) == 40);
static_assert(offsetof(display_info_record, green_mask_shift) == 41);
static_assert(offsetof(display_info_record, blue_mask_width) == 42);
static_assert(offsetof(display_info_record, blue_mask_shift) == 43);
static_assert(offsetof(display_info_record, reserved_mask_width) == 44);
static_assert(offsetof(display_info_record, reserved_mask_shift) == 45);
static_assert(offsetof(display_info_record, page_count) == 50);
static_assert(offsetof(display_info_record, frame_flags) == 54);
static_assert(offsetof(display_info_record, frame_address_high) == 58);
static_assert(sizeof(display_info_record) == 64 && alignof(display_info_record) == 1);

// The video_type of a linear framebuffer handed over by UEFI firmware.
inline constexpr uint8_t video_type_efi_framebuffer = 0x70;
// frame_flags: set last, once the record is filled.
inline constexpr uint32_t frame_flag_filled = 1u << 0;
// frame_flags: the framebuffer lies at or above 4 GiB, so frame_address_high counts.
inline constexpr uint32_t frame_flag_high_address = 1u << 1;

// A zeroed record, already installed under DISPLAY_INFO_GUID, from
// EfiACPIReclaimMemory pool; null when it cannot be allocated or installed,
// in which case nothing stays allocated. Prints nothing.
display_info_record* display_info_alloc();

// Withdraws the table, then frees the record; null does nothing.
void display_info_free(display_info_record* record);

// The shift is the index of the lowest set bit, the width the index of the
// highest set bit plus 1, less the shift: a gap inside the mask counts into
// its width. A mask of 0 gives 0 and 0.
void mask_position_and_width(uint32_t mask, uint8_t* shift, uint8_t* width);

// Fills the record, which must be zeroed, from a graphics output's mode
// record: resolution, colour layout, line and frame sizes and the
// framebuffer's address. The firmware's FrameBufferSize is not used.
void describe_display_mode(display_info_record* record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode);

}  // namespace stub
