// The device tree the kernel receives: rebuilt by the stub in a fresh 2 MiB
// buffer, from a "dtb=" file, the firmware's table or nothing, with the
// "/chosen" properties the kernel reads. prepare_fdt_exit_and_enter_kernel
// builds it and goes on through the exit from boot services into the
// decompressor (exit_boot_services.h).
#pragma once

#include "efi/loaded_image.h"

namespace stub {

// The pages of the new tree; libfdt gets all of them as room.
inline constexpr uint32_t kernel_tree_bytes = 0x200000;

// The UTF-16 file option for device trees, without its terminator.
inline constexpr CHAR16 tree_file_option[] = u"dtb=";
inline constexpr int32_t tree_file_option_bytes = 8;
static_assert(sizeof tree_file_option == tree_file_option_bytes + sizeof(CHAR16));

// The "/chosen" properties of the memory map, written as placeholders of
// their final length and overwritten in place at the exit.
inline constexpr char chosen_mmap_start[] = "quarn,uefi-mmap-start";
inline constexpr char chosen_mmap_size[] = "quarn,uefi-mmap-size";
inline constexpr char chosen_mmap_desc_size[] = "quarn,uefi-mmap-desc-size";
inline constexpr char chosen_mmap_desc_ver[] = "quarn,uefi-mmap-desc-ver";

// The firmware's device-tree table when its header is valid, with its
// totalsize in *size_out; else null, and *size_out stays as it was. Makes no
// firmware call.
const void* fdt_from_config_table(uint32_t* size_out);

// Enters the decompressor and never returns when the boot succeeds. On
// failure it has printed its messages and released what it allocated
// (except the exit-time memory map once boot services were asked to exit),
// and returns EFI_LOAD_ERROR or the status of the runtime-map buffer.
EFI_STATUS prepare_fdt_exit_and_enter_kernel(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* image,
                                             uint32_t kernel_destination, const char* command_line);

}  // namespace stub
