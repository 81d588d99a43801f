// The kernel command line from the loaded image's UTF-16 load options.
#pragma once

#include "efi/loaded_image.h"

namespace stub {

// The longest command line, in bytes of UTF-8; its NUL follows.
inline constexpr uint32_t command_line_max_bytes = 1023;

// Measures the raw load options, then converts them, up to the first line
// feed or NUL, into a NUL-terminated UTF-8 line in a new EfiLoaderData pool
// block owned by the caller. A line that would reach 1024 bytes is cut at its
// last blank outside double quotes. *size_out receives the block's size (the
// line's length + 1) on success only; null when the pool is exhausted.
char* load_options_to_cmdline(const EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t* size_out);

// The hook through which the file loader passes its copies of the load
// options before searching them; it leaves both as they are.
void adjust_load_options(void** options, uint32_t* length);

}  // namespace stub
