// The fake's graphics outputs: each one a handle with a graphics-output
// protocol over a list of modes, which QueryMode and SetMode work on.
#pragma once

#include <cstdint>
#include <vector>

#include "efi/graphics_output.h"

namespace fake {

struct graphics_mode {
  uint32_t width;
  uint32_t height;
  EFI_GRAPHICS_PIXEL_FORMAT format;
  EFI_PIXEL_BITMASK masks = {};
  uint32_t pixels_per_line = 0;  // 0: the width
  bool query_fails = false;      // QueryMode reports EFI_DEVICE_ERROR for this mode
};

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode_information(const graphics_mode& mode);

// Tests may change the mode record directly, for instance FrameBufferBase.
struct graphics_output {
  EFI_HANDLE handle = nullptr;
  std::vector<graphics_mode> modes;
  EFI_GRAPHICS_OUTPUT_PROTOCOL protocol = {};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode = {};     // protocol.Mode
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info = {};  // mode.Info: the current mode's
};

// Where edk2 puts the framebuffer of QEMU's ramfb.
inline constexpr uint64_t ramfb_frame_buffer = 0x7c447000;

}  // namespace fake
