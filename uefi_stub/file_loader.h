// Loading the files that a file option of the load options names.
#pragma once

#include "efi/device_path.h"
#include "efi/loaded_image.h"

namespace stub {

// The two file options, searched for in the raw UTF-16 load options. Their
// terminators take no part in the search.
inline constexpr CHAR16 dtb_option_word[] = u"dtb=";
inline constexpr int32_t dtb_option_bytes = 8;
inline constexpr CHAR16 initrd_option_word[] = u"initrd=";
inline constexpr int32_t initrd_option_bytes = 14;
static_assert(sizeof dtb_option_word == dtb_option_bytes + sizeof(CHAR16));
static_assert(sizeof initrd_option_word == initrd_option_bytes + sizeof(CHAR16));

// The firmware's device-path-from-text interface, looked up while it is null
// and kept for every later file.
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* device_path_from_text_interface;

// Loads every file that option_word names in the image's load options, in
// the order of the names, back to back into one run of EfiLoaderData pages,
// preferably at or below soft_limit and never above hard_limit. A name is a
// path on the boot volume, or a device-path text naming a volume and a file.
//
// EFI_SUCCESS: *loaded_address and *loaded_size describe the pages, which the
// caller owns. EFI_NOT_READY: no byte was loaded, and both outs are 0.
// EFI_INVALID_PARAMETER: an out pointer is null. Any other status: a step
// failed after its message; nothing stays allocated and the outs are untouched.
EFI_STATUS load_option_files(const EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* option_word, int32_t option_bytes,
                             uint32_t soft_limit, uint32_t hard_limit, uint32_t* loaded_address,
                             uint32_t* loaded_size);

}  // namespace stub
