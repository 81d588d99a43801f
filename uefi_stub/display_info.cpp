/*
 * Creates, fills and withdraws the record through which the kernel learns about the framebuffer.
 * Allocation zeroes and installs the record while it is still blank; the description is then
 * written in place, so the installed table needs no update. Pixel layouts come either from the
 * firmware's channel masks or from two fixed 32-bit byte orders, and the line and frame sizes are
 * derived from them.
 */
#include "display_info.h"

#include "efi/guids.h"
#include "runtime.h"
#include "system_table.h"

namespace stub {
namespace {

// Eight bits per channel at the given shifts; the reserved byte is always
// the top one.
void set_byte_channels(display_info_record* record, uint8_t red_shift, uint8_t blue_shift) {
  record->red_mask_width = 8;
  record->red_mask_shift = red_shift;
  record->green_mask_width = 8;
  record->green_mask_shift = 8;
  record->blue_mask_width = 8;
  record->blue_mask_shift = blue_shift;
  record->reserved_mask_width = 8;
  record->reserved_mask_shift = 24;
}

}  // namespace

display_info_record* display_info_alloc() {
  EFI_BOOT_SERVICES* services = boot_services();
  void* block;
  if (services->AllocatePool(EfiACPIReclaimMemory, sizeof(display_info_record), &block) != EFI_SUCCESS)
    return nullptr;
  // Pool memory arrives with arbitrary contents. describe_display_mode only ORs bits into
  // frame_flags and leaves the reserved bytes alone, so both depend on this clearing.
  memset(block, 0, sizeof(display_info_record));
  if (services->InstallConfigurationTable(&DISPLAY_INFO_GUID, block) != EFI_SUCCESS) {
    services->FreePool(block);
    return nullptr;
  }
  return static_cast<display_info_record*>(block);
}

void display_info_free(display_info_record* record) {
  // The boot sequence calls this after a failed boot even when it found no display and holds null.
  if (!record) return;
  EFI_BOOT_SERVICES* services = boot_services();
  services->InstallConfigurationTable(&DISPLAY_INFO_GUID, nullptr);
  services->FreePool(record);
}

void mask_position_and_width(uint32_t mask, uint8_t* shift, uint8_t* width) {
  // The bit-counting builtins below are undefined for 0, so an absent channel has to leave here.
  if (mask == 0) {
    *shift = 0;
    *width = 0;
    return;
  }
  // For the mask 0x00FF0000 there are 16 zeros below and 8 above, so the shift is 16 and the width
  // 32 - 8 - 16 = 8.
  const uint32_t lowest = static_cast<uint32_t>(__builtin_ctz(mask));
  *shift = static_cast<uint8_t>(lowest);
  *width = static_cast<uint8_t>(32 - static_cast<uint32_t>(__builtin_clz(mask)) - lowest);
}

void describe_display_mode(display_info_record* record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = mode->Info;
  const uint64_t base = mode->FrameBufferBase;

  record->video_type = video_type_efi_framebuffer;
  record->horizontal_pixels = static_cast<uint16_t>(info->HorizontalResolution);
  record->vertical_pixels = static_cast<uint16_t>(info->VerticalResolution);
  // A base of 0x180000000 splits into high word 1 and low word 0x80000000, and the flag below
  // tells the kernel to use the high word.
  record->frame_address_high = static_cast<uint32_t>(base >> 32);
  record->frame_address_low = static_cast<uint32_t>(base);
  record->page_count = 1;
  if (base >> 32) record->frame_flags |= frame_flag_high_address;

  if (info->PixelFormat == PixelBitMask) {
    const EFI_PIXEL_BITMASK& masks = info->PixelInformation;
    mask_position_and_width(masks.RedMask, &record->red_mask_shift, &record->red_mask_width);
    mask_position_and_width(masks.GreenMask, &record->green_mask_shift, &record->green_mask_width);
    mask_position_and_width(masks.BlueMask, &record->blue_mask_shift, &record->blue_mask_width);
    mask_position_and_width(masks.ReservedMask, &record->reserved_mask_shift, &record->reserved_mask_width);
    // The reserved bits count towards the pixel size. Masks 0xF800, 0x07E0 and 0x001F with no
    // reserved bits give 5 + 6 + 5 = 16 bits, and a scan line of 1024 pixels then takes 2048
    // bytes.
    const uint32_t bits = record->red_mask_width + record->green_mask_width + record->blue_mask_width +
                          record->reserved_mask_width;
    record->bits_per_pixel = static_cast<uint16_t>(bits);
    // 64 bits wide, so that no width of line wraps before the cut to 16 bits.
    record->bytes_per_line = static_cast<uint16_t>((static_cast<uint64_t>(info->PixelsPerScanLine) * bits) >> 3);
  } else {
    // Red, green, blue bytes in that order for PixelRedGreenBlueReserved8BitPerColor;
    // every other format is described as blue, green, red.
    if (info->PixelFormat == PixelRedGreenBlueReserved8BitPerColor)
      set_byte_channels(record, 0, 16);
    else
      set_byte_channels(record, 16, 0);
    record->bits_per_pixel = 32;
    record->bytes_per_line = static_cast<uint16_t>(info->PixelsPerScanLine * 4);
  }
  // Computed from the stored 16-bit values, whose product always fits in 32 bits: 7680 bytes by
  // 1080 lines give 8294400.
  record->frame_bytes = static_cast<uint32_t>(record->bytes_per_line) * record->vertical_pixels;
  record->frame_flags |= frame_flag_filled;
}

}  // namespace stub
