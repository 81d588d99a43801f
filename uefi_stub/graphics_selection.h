// The choice of one firmware graphics output and of its mode, as the
// graphics items of the "video" option ask, and the display description of
// the result.
#pragma once

#include "display_info.h"
#include "efi/base_types.h"
#include "efi/graphics_output.h"

namespace stub {

// Chooses the graphics output among the handles of protocol (the caller
// passes EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID; handle_bytes is the size that its
// LocateHandle probe reported), brings it into the requested mode and fills
// record from the mode in force. A request that cannot be met keeps the
// current mode with an error message and still gives EFI_SUCCESS. Fails,
// with nothing left allocated, when the handle list cannot be had or no
// output qualifies (EFI_NOT_FOUND).
EFI_STATUS select_and_describe_display(display_info_record* record, const EFI_GUID* protocol, UINTN handle_bytes);

// The depth by which modes are compared: 32 for every format but
// PixelBitMask; for PixelBitMask the span of the four masks together, from
// their lowest to their highest set bit, 0 when all are 0.
uint8_t mode_bits_per_pixel(EFI_GRAPHICS_PIXEL_FORMAT format, EFI_PIXEL_BITMASK masks);

}  // namespace stub
