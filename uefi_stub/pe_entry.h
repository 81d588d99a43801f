// The PE entry point that the firmware calls, and the command line it parses.
#pragma once

#include "efi/loaded_image.h"
#include "efi/system_table.h"

// The image's AddressOfEntryPoint. Returns only when the boot fails, and
// then always with an error.
extern "C" EFI_STATUS uefi_image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);

namespace stub {

// Parsed when the load options give an empty line, before that line.
inline constexpr char builtin_command_line[] = "";

// The UTF-8 command line of the load options, with its options applied: a
// pool block owned by the caller, possibly empty, never null. On failure
// nothing stays allocated.
EFI_STATUS load_command_line(const EFI_LOADED_IMAGE_PROTOCOL* image, char** command_line_out);

}  // namespace stub
