// The end of the stub's road: the exit-time memory map, the virtual
// addresses of the runtime regions, ExitBootServices, SetVirtualAddressMap
// and the entry into the decompressor.
#pragma once

#include "efi/memory_types.h"
#include "memory_map.h"

namespace stub {

// What the exit callback works on; owned by prepare_fdt_exit_and_enter_kernel
// for the length of the exit.
struct exit_callback_context {
  memory_map_record* exit_map;      // set by the callback
  void* runtime_descriptor_copies;  // the runtime-map buffer; none while keep_physical_mapping is set
  uint32_t copied_descriptor_count; // by the latest callback run
  void* handover_tree;              // the packed tree
  uint32_t runtime_copies_capacity; // bytes of the runtime-map buffer
  bool runtime_regions_unmapped;    // by the latest callback run: no layout, SetVirtualAddressMap is not called
};

// Runs between the memory map and ExitBootServices, perhaps twice: it must
// make no firmware call.
using exit_map_callback = EFI_STATUS (*)(memory_map_record* record, exit_callback_context* context);

// Where the packed virtual layout of the runtime regions starts.
inline constexpr uint64_t first_runtime_virtual_address = 0x20000000;

// The runtime-map buffer: EfiLoaderData pool of the map's size at this
// moment, with the DescriptorSize and DescriptorVersion that
// SetVirtualAddressMap is given. A probe that does not report
// EFI_BUFFER_TOO_SMALL gives EFI_LOAD_ERROR.
EFI_STATUS alloc_runtime_map_buffer(void** buffer_out, uint32_t* descriptor_size_out,
                                    uint32_t* descriptor_version_out, uint32_t* buffer_bytes_out);

// EFI_SUCCESS: boot services are gone. The exit-time map stays allocated and
// installed on every way out but one: a first callback run that fails.
EFI_STATUS leave_boot_services(EFI_HANDLE image_handle, exit_callback_context* context,
                               exit_map_callback callback);

// The callback: virtual addresses for the runtime regions, then the map's
// place and shape in the tree's "/chosen". EFI_LOAD_ERROR when a property
// cannot be written, the runtime descriptors outgrew the runtime-map buffer
// or the firmware's descriptors are shorter than the structure.
// Hidden, so that its address is taken relative to the program counter and
// not from the global offset table, which holds link addresses on this road.
[[gnu::visibility("hidden")]] EFI_STATUS write_exit_map_properties(memory_map_record* record, exit_callback_context* context);

// Gives every runtime descriptor a virtual address (its physical one while
// keep_physical_mapping is set) and, for a virtual map, copies it into the
// copies buffer, which must hold them all. A stride below the size of the
// structure makes an empty map (memory_map_descriptor_count).
// False when the packed layout would pass 4 GiB (a region too large, or too
// many, for a 32-bit kernel): then every runtime descriptor holds all-ones,
// as after a refused SetVirtualAddressMap, and none is copied.
bool assign_runtime_virtual_addresses(void* first_descriptor, uint32_t descriptor_bytes, uint32_t descriptor_stride,
                                      void* copies, uint32_t* count_out);

// After a successful exit: SetVirtualAddressMap, the processor state at the
// hand-over and the decompressor.
[[noreturn]] void enter_decompressor(const exit_callback_context& context, uint32_t descriptor_size,
                                     uint32_t descriptor_version, uint32_t kernel_destination);

}  // namespace stub
