#include "graphics_selection.h"

#include "console.h"
#include "efi/guids.h"
#include "graphics_request.h"
#include "key_wait.h"
#include "system_table.h"

namespace stub {
namespace {

constexpr uint32_t key_wait_microseconds = 10 * 1000 * 1000;

// PixelBltOnly and every higher format have no framebuffer to describe.
inline bool format_is_usable(EFI_GRAPHICS_PIXEL_FORMAT format) { return format <= PixelBitMask; }

inline uint8_t mode_depth(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  return mode_bits_per_pixel(info.PixelFormat, info.PixelInformation);
}

// A copy of the information of a mode that is not the current one; the
// firmware's buffer is freed at once. False when QueryMode fails.
bool query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* output, uint32_t number, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* copy) {
  UINTN size;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info;
  if (output->QueryMode(output, number, &size, &info) != EFI_SUCCESS) return false;
  *copy = *info;
  boot_services()->FreePool(info);
  return true;
}

bool query_usable_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* output, uint32_t number,
                       EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* copy) {
  return query_mode(output, number, copy) && format_is_usable(copy->PixelFormat);
}

// The first output in handle order whose current mode is usable, unless a
// later one is a console output device: that one wins.
EFI_GRAPHICS_OUTPUT_PROTOCOL* choose_output(EFI_HANDLE* handles, UINTN count, const EFI_GUID* protocol) {
  EFI_BOOT_SERVICES* services = boot_services();
  EFI_GRAPHICS_OUTPUT_PROTOCOL* first = nullptr;
  for (UINTN i = 0; i < count; ++i) {
    void* interface;
    if (services->HandleProtocol(handles[i], protocol, &interface) != EFI_SUCCESS) continue;
    auto* output = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface);
    if (!format_is_usable(output->Mode->Info->PixelFormat)) continue;
    void* tag;
    if (services->HandleProtocol(handles[i], &EFI_CONSOLE_OUT_DEVICE_GUID, &tag) == EFI_SUCCESS) return output;
    if (!first) first = output;
  }
  return first;
}

uint32_t requested_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* output, uint32_t current) {
  const uint32_t requested = graphics_request.mode_or_width;
  if (requested == current) return current;
  if (requested >= output->Mode->MaxMode) {
    log_printf(MSG_ERROR "ERROR: Requested mode is invalid\n");
    return current;
  }
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
  if (!query_mode(output, requested, &info)) {
    log_printf(MSG_ERROR "ERROR: Couldn't get mode information\n");
    return current;
  }
  if (!format_is_usable(info.PixelFormat)) {
    log_printf(MSG_ERROR "ERROR: Invalid PixelFormat\n");
    return current;
  }
  return requested;
}

bool matches_resolution(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  const graphics_request_record& r = graphics_request;
  return info.HorizontalResolution == r.mode_or_width && info.VerticalResolution == r.height &&
         (r.pixel_format < 0 || info.PixelFormat == r.pixel_format) && (r.depth == 0 || mode_depth(info) == r.depth);
}

uint32_t resolution_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* output, uint32_t current) {
  if (matches_resolution(*output->Mode->Info)) return current;
  const uint32_t modes = output->Mode->MaxMode;
  for (uint32_t number = 0; number < modes; ++number) {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
    if (number == current || !query_usable_mode(output, number, &info)) continue;
    if (matches_resolution(info)) return number;
  }
  log_printf(MSG_ERROR "ERROR: Couldn't find requested mode\n");
  return current;
}

// The largest area, then the largest depth; on a full tie the earlier best
// stays, so the current mode, then the lower number, wins.
uint32_t largest_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* output, uint32_t current) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = output->Mode->Info;
  uint32_t best = current;
  uint32_t best_area = info->HorizontalResolution * info->VerticalResolution;
  uint8_t best_depth = mode_depth(*info);
  const uint32_t modes = output->Mode->MaxMode;
  for (uint32_t number = 0; number < modes; ++number) {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION candidate;
    if (number == current || !query_usable_mode(output, number, &candidate)) continue;
    const uint32_t area = candidate.HorizontalResolution * candidate.VerticalResolution;
    const uint8_t depth = mode_depth(candidate);
    if (area > best_area || (area == best_area && depth > best_depth)) {
      best = number;
      best_area = area;
      best_depth = depth;
    }
  }
  return best;
}

const char* format_name(EFI_GRAPHICS_PIXEL_FORMAT format) {
  switch (format) {
    case PixelRedGreenBlueReserved8BitPerColor:
      return "rgb";
    case PixelBlueGreenRedReserved8BitPerColor:
      return "bgr";
    case PixelBitMask:
      return "";
    case PixelBltOnly:
      return "blt";
    default:
      return "xxx";
  }
}

// Prints every mode whose information can be had, then waits for a key or
// ten seconds. The lines carry no level: they show even after "quiet".
void list_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL* output) {
  const uint32_t modes = output->Mode->MaxMode;
  const uint32_t current = output->Mode->Mode;
  log_printf("Available graphics modes are 0-%u\n", modes - 1);
  console_print_utf8("  * = current mode\n  - = unusable mode\n");
  for (uint32_t number = 0; number < modes; ++number) {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
    if (!query_mode(output, number, &info)) continue;
    const uint32_t depth = info.PixelFormat == PixelBitMask ? mode_depth(info) : 0;
    log_printf("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", number, number == current ? '*' : ' ',
               info.PixelFormat >= PixelBltOnly ? '-' : ' ', info.HorizontalResolution, info.VerticalResolution,
               format_name(info.PixelFormat), depth);
  }
  console_print_utf8("\nPress any key to continue (or wait 10 seconds)\n");

  EFI_INPUT_KEY key;
  const EFI_STATUS status = await_keystroke(key_wait_microseconds, &key);
  if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
    log_printf(MSG_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
    boot_services()->Stall(key_wait_microseconds);
  }
}

uint32_t choose_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* output) {
  const uint32_t current = output->Mode->Mode;
  switch (graphics_request.kind) {
    case graphics_request_kind::mode:
      return requested_mode(output, current);
    case graphics_request_kind::resolution:
      return resolution_mode(output, current);
    case graphics_request_kind::auto_:
      return largest_mode(output, current);
    case graphics_request_kind::list:
      list_modes(output);
      return current;
    default:
      return current;
  }
}

}  // namespace

uint8_t mode_bits_per_pixel(EFI_GRAPHICS_PIXEL_FORMAT format, EFI_PIXEL_BITMASK masks) {
  if (format != PixelBitMask) return 32;
  uint8_t shift, width;
  mask_position_and_width(masks.RedMask | masks.GreenMask | masks.BlueMask | masks.ReservedMask, &shift, &width);
  return width;
}

EFI_STATUS select_and_describe_display(display_info_record* record, const EFI_GUID* protocol, UINTN handle_bytes) {
  EFI_BOOT_SERVICES* services = boot_services();
  void* buffer;
  EFI_STATUS status = services->AllocatePool(EfiLoaderData, handle_bytes, &buffer);
  if (status != EFI_SUCCESS) return status;
  auto* handles = static_cast<EFI_HANDLE*>(buffer);

  UINTN size = handle_bytes;
  status = services->LocateHandle(ByProtocol, protocol, nullptr, &size, handles);
  if (status != EFI_SUCCESS) {
    services->FreePool(handles);
    return status;
  }

  EFI_GRAPHICS_OUTPUT_PROTOCOL* output = choose_output(handles, size / sizeof(EFI_HANDLE), protocol);
  if (!output) {
    services->FreePool(handles);
    return EFI_NOT_FOUND;
  }

  const uint32_t chosen = choose_mode(output);
  if (chosen != output->Mode->Mode && output->SetMode(output, chosen) != EFI_SUCCESS)
    log_printf(MSG_ERROR "ERROR: Failed to set requested mode\n");
  // Read afresh: the mode record is whatever the output reports now, also
  // after a failed switch.
  describe_display_mode(record, output->Mode);

  services->FreePool(handles);
  return EFI_SUCCESS;
}

}  // namespace stub
