// Graphics outputs: QueryMode hands out pool that the caller must free;
// SetMode changes the mode record that the protocol points at.
#include "efi/guids.h"
#include "fake_firmware.h"

namespace fake {

// Models graphics outputs as a list of modes behind a protocol whose Mode pointer leads to one
// mode record and on to the current mode's information. Calls through the protocol reach the live
// firmware, are logged, and find their output by the protocol's address. Setting a mode rewrites
// the records in place, so pointers the stub already holds show the new mode. Querying one
// converts the list entry into a fresh pool block instead.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode_information(const graphics_mode& mode) {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
  info.HorizontalResolution = mode.width;
  info.VerticalResolution = mode.height;
  info.PixelFormat = mode.format;
  info.PixelInformation = mode.masks;
  // A pixels_per_line of 0 stands for lines without padding, so a width of 800 gives 800.
  info.PixelsPerScanLine = mode.pixels_per_line ? mode.pixels_per_line : mode.width;
  return info;
}

struct firmware::graphics_entry_points {
  static EFI_STATUS QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, uint32_t number, UINTN* size,
                              EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
    return current_firmware().query_mode(self, number, size, info);
  }
  static EFI_STATUS SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, uint32_t number) {
    return current_firmware().set_mode(self, number);
  }
};

namespace {

// The number must be a valid index into modes; both callers check it first.
void enter_mode(graphics_output& output, uint32_t number) {
  output.mode.Mode = number;
  output.info = mode_information(output.modes[number]);
  // Four bytes per pixel, padding included: 800 pixels per line and 600 lines give 1920000. The
  // cast comes first so that the product is computed as UINTN, not in 32 bits.
  output.mode.FrameBufferSize = static_cast<UINTN>(output.info.PixelsPerScanLine) * output.info.VerticalResolution * 4;
}

}  // namespace

graphics_output& firmware::add_graphics_output(std::vector<graphics_mode> modes, uint32_t current, bool console_out) {
  // Held by pointer so that the object keeps its address as the vector grows; the protocol and the
  // returned reference rely on that.
  graphics_outputs_.push_back(std::make_unique<graphics_output>());
  graphics_output& output = *graphics_outputs_.back();
  output.modes = std::move(modes);
  output.protocol.QueryMode = graphics_entry_points::QueryMode;
  output.protocol.SetMode = graphics_entry_points::SetMode;
  output.protocol.Mode = &output.mode;
  output.mode.MaxMode = static_cast<uint32_t>(output.modes.size());
  output.mode.Info = &output.info;
  output.mode.SizeOfInfo = sizeof output.info;
  output.mode.FrameBufferBase = ramfb_frame_buffer;
  // An index out of range enters no mode and leaves the mode record without a size or resolution
  // from the list.
  if (current < output.modes.size()) enter_mode(output, current);

  output.handle = add_handle();
  add_protocol(output.handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &output.protocol);
  // A tag protocol: only its presence counts.
  if (console_out) add_protocol(output.handle, EFI_CONSOLE_OUT_DEVICE_GUID, nullptr);
  return output;
}

graphics_output* firmware::output_of(EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol) {
  for (const auto& output : graphics_outputs_)
    if (&output->protocol == protocol) return output.get();
  // An unknown protocol pointer is recorded as misuse, and the callers turn the null into
  // EFI_INVALID_PARAMETER.
  problem("a graphics-output call through no graphics output of the firmware");
  return nullptr;
}

EFI_STATUS firmware::query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol, uint32_t number, UINTN* size,
                                EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  EFI_STATUS status;
  if (begin({service::QueryMode, {reinterpret_cast<uintptr_t>(protocol), number}}, &status)) return status;
  graphics_output* output = output_of(protocol);
  if (!output || !size || !info || number >= output->mode.MaxMode) return EFI_INVALID_PARAMETER;
  // A test may raise MaxMode above the list. With two modes and MaxMode 3, number 2 gives
  // EFI_DEVICE_ERROR here, while 3 was already refused above.
  if (number >= output->modes.size() || output->modes[number].query_fails) return EFI_DEVICE_ERROR;
  // Enters the pool accounting without counting as an AllocatePool call, so a block the stub
  // forgets to free shows up as outstanding.
  void* block = take_pool(EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  if (!block) return EFI_OUT_OF_RESOURCES;
  *static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(block) = mode_information(output->modes[number]);
  *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(block);
  *size = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  return EFI_SUCCESS;
}

EFI_STATUS firmware::set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol, uint32_t number) {
  EFI_STATUS status;
  if (begin({service::SetMode, {reinterpret_cast<uintptr_t>(protocol), number}}, &status)) return status;
  graphics_output* output = output_of(protocol);
  if (!output) return EFI_INVALID_PARAMETER;
  // Checked against the list, not MaxMode; a refused number leaves the current mode as it was.
  if (number >= output->modes.size()) return EFI_UNSUPPORTED;
  enter_mode(*output, number);
  return EFI_SUCCESS;
}

}  // namespace fake
