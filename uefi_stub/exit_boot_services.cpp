#include "exit_boot_services.h"

#include <libfdt.h>

#include "efi/guids.h"
#include "kernel_tree.h"
#include "options.h"
#include "road_calls.h"
#include "runtime.h"
#include "startup_entry.h"
#include "system_table.h"

namespace stub {
namespace {

constexpr uint32_t virtual_block_bytes = 0x10000;     // 64 KiB
constexpr uint32_t virtual_section_bytes = 0x200000;  // 2 MiB
constexpr uint64_t unmapped_virtual_address = ~0ull;
// What a 32-bit kernel can address.
constexpr uint64_t virtual_space_end = 0x100000000ull;
constexpr uint64_t virtual_space_pages = virtual_space_end >> EFI_PAGE_SHIFT;

// Steps by the firmware's stride, not by sizeof: index 2 with a stride of 48 is byte 96.
inline uint8_t* descriptor_at(void* first, uint32_t index, uint32_t stride) {
  return static_cast<uint8_t*>(first) + static_cast<size_t>(index) * stride;
}

// Copied out bytewise, so the descriptor's address needs no alignment; bytes beyond the known
// members are left out.
inline EFI_MEMORY_DESCRIPTOR read_descriptor(const uint8_t* at) {
  EFI_MEMORY_DESCRIPTOR d;
  memcpy(&d, at, sizeof d);
  return d;
}

// Touches only the eight bytes of VirtualStart, so any extra bytes of a longer descriptor survive.
inline void write_virtual_start(uint8_t* at, uint64_t virtual_start) {
  memcpy(at + offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart), &virtual_start, sizeof virtual_start);
}

inline bool is_runtime(const EFI_MEMORY_DESCRIPTOR& d) { return (d.Attribute & EFI_MEMORY_RUNTIME) != 0; }

// The buffer was sized by the map before the tree was built; the map may
// have grown since.
bool runtime_copies_fit(memory_map_record* record, uint32_t capacity) {
  const uint32_t stride = record->descriptor_stride;
  uint64_t needed = 0;
  for (uint32_t i = 0; i < memory_map_descriptor_count(record); ++i)
    if (is_runtime(read_descriptor(descriptor_at(memory_map_descriptors(record), i, stride)))) needed += stride;
  return needed <= capacity;
}

// Rounded up without a division: alignment is a power of two.
inline uint64_t align_up(uint64_t value, uint64_t alignment) { return ((value - 1) | (alignment - 1)) + 1; }

// All-ones tells the kernel that a runtime region has no virtual address.
void unmap_runtime_regions(void* first, uint32_t count, uint32_t stride) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* at = descriptor_at(first, i, stride);
    if (is_runtime(read_descriptor(at))) write_virtual_start(at, unmapped_virtual_address);
  }
}

// A layout that does not fit below 4 GiB is given up whole, so no two
// regions can share addresses: the kernel finds them as after a refused
// SetVirtualAddressMap, and the firmware is never asked to take it.
bool give_up_layout(void* first, uint32_t count, uint32_t stride, uint32_t* copied_out) {
  unmap_runtime_regions(first, count, stride);
  *copied_out = 0;
  return false;
}

}  // namespace

EFI_STATUS alloc_runtime_map_buffer(void** buffer_out, uint32_t* descriptor_size_out,
                                    uint32_t* descriptor_version_out, uint32_t* buffer_bytes_out) {
  EFI_BOOT_SERVICES* services = boot_services();
  UINTN map_size = 0;
  UINTN map_key = 0;
  UINTN descriptor_size = 0;
  uint32_t descriptor_version = 0;
  // A probe with no buffer: it is meant to fail and to report the size and shape of the map.
  EFI_STATUS status = services->GetMemoryMap(&map_size, nullptr, &map_key, &descriptor_size, &descriptor_version);
  *descriptor_size_out = static_cast<uint32_t>(descriptor_size);
  *descriptor_version_out = descriptor_version;
  // Success is refused too, since an empty buffer cannot have received a map.
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_LOAD_ERROR;
  status = services->AllocatePool(EfiLoaderData, map_size, buffer_out);
  // Set only on success; the descriptor size and version above are written on failure as well.
  if (status == EFI_SUCCESS) *buffer_bytes_out = static_cast<uint32_t>(map_size);
  return status;
}

EFI_STATUS leave_boot_services(EFI_HANDLE image_handle, exit_callback_context* context,
                               exit_map_callback callback) {
  EFI_BOOT_SERVICES* services = boot_services();
  // Done ahead of the fetch, because work after it could change the memory map and make its key
  // stale.
  if (pci_dma_shutdown) stop_pci_bus_mastering();

  memory_map_record* map;
  EFI_STATUS status = fetch_memory_map(&map, true);
  if (status != EFI_SUCCESS) return status;
  status = callback(map, context);
  if (status != EFI_SUCCESS) {
    // The table entry goes before the memory it points to, or the firmware would list freed pool.
    // Boot services are still whole here, so both calls are allowed.
    services->InstallConfigurationTable(&EXIT_MEMORY_MAP_GUID, nullptr);
    services->FreePool(map);
    return status;
  }

  // From here on nothing but GetMemoryMap and the callback may run between
  // the two calls, and the map stays installed whatever happens.
  status = services->ExitBootServices(image_handle, map->exit_key);
  // Only a stale key is worth a second try; success and other errors go straight to the caller.
  if (status != EFI_INVALID_PARAMETER) return status;

  // The map changed since it was taken: refill the same record once.
  map->descriptor_bytes = map->capacity;
  // Offers the full capacity of the record, as a larger one can no longer be allocated.
  UINTN map_size = map->descriptor_bytes;
  UINTN map_key = 0;
  UINTN descriptor_size = 0;
  uint32_t descriptor_version = 0;
  status = services->GetMemoryMap(&map_size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(memory_map_descriptors(map)),
                                  &map_key, &descriptor_size, &descriptor_version);
  // Nothing is freed from here on: after a failed ExitBootServices the pool services may already
  // be shut down.
  if (status != EFI_SUCCESS) return status;
  map->descriptor_bytes = static_cast<uint32_t>(map_size);
  map->exit_key = static_cast<uint32_t>(map_key);
  map->descriptor_stride = static_cast<uint32_t>(descriptor_size);
  map->descriptor_layout_version = descriptor_version;

  // The refill overwrote the virtual addresses and may have moved or resized the map, so
  // addresses, copies and tree properties must be made again.
  status = callback(map, context);
  if (status != EFI_SUCCESS) return status;
  return services->ExitBootServices(image_handle, map->exit_key);
}

bool assign_runtime_virtual_addresses(void* first_descriptor, uint32_t descriptor_bytes, uint32_t descriptor_stride,
                                      void* copies, uint32_t* count_out) {
  *count_out = 0;
  const uint32_t count = memory_map_descriptor_count(descriptor_bytes, descriptor_stride);
  uint64_t base = first_runtime_virtual_address;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* at = descriptor_at(first_descriptor, i, descriptor_stride);
    const EFI_MEMORY_DESCRIPTOR d = read_descriptor(at);
    if (!is_runtime(d)) continue;
    write_virtual_start(at, d.PhysicalStart);
    if (keep_physical_mapping) continue;

    // A region larger than the kernel's whole address space would wrap the
    // sums below.
    if (d.NumberOfPages > virtual_space_pages)
      return give_up_layout(first_descriptor, count, descriptor_stride, count_out);
    // Each region keeps its place within its 64 KiB block, and a 2 MiB
    // region on a 2 MiB boundary keeps that alignment, so the kernel can map
    // it with sections.
    const uint64_t offset = d.PhysicalStart % virtual_block_bytes;
    const uint64_t span = (d.NumberOfPages << EFI_PAGE_SHIFT) + offset;
    const uint64_t alignment =
        d.PhysicalStart % virtual_section_bytes == 0 && span >= virtual_section_bytes ? virtual_section_bytes
                                                                                       : virtual_block_bytes;
    // The base never passes 4 GiB, which is a multiple of every alignment,
    // so neither the rounding nor these sums can wrap.
    base = align_up(base, alignment);
    if (base + span > virtual_space_end || base + offset >= virtual_space_end)
      return give_up_layout(first_descriptor, count, descriptor_stride, count_out);
    write_virtual_start(at, base + offset);
    base += span;

    memcpy(descriptor_at(copies, *count_out, descriptor_stride), at, descriptor_stride);
    ++*count_out;
  }
  return true;
}

EFI_STATUS write_exit_map_properties(memory_map_record* record, exit_callback_context* context) {
  context->exit_map = record;
  // Descriptors shorter than the structure are walked as an empty map, which
  // would leave the runtime regions without the virtual addresses the kernel
  // is told of: the boot ends here instead.
  if (record->descriptor_stride < sizeof(EFI_MEMORY_DESCRIPTOR)) return EFI_LOAD_ERROR;
  if (!keep_physical_mapping && !runtime_copies_fit(record, context->runtime_copies_capacity)) return EFI_LOAD_ERROR;
  context->runtime_regions_unmapped = !assign_runtime_virtual_addresses(
      memory_map_descriptors(record), record->descriptor_bytes, record->descriptor_stride,
      context->runtime_descriptor_copies, &context->copied_descriptor_count);

  void* tree = context->handover_tree;
  const int node = fdt_path_offset(tree, "/chosen");
  if (node < 0) return EFI_LOAD_ERROR;
  const fdt64_t start = cpu_to_fdt64(reinterpret_cast<uintptr_t>(memory_map_descriptors(record)));
  const fdt32_t size = cpu_to_fdt32(record->descriptor_bytes);
  const fdt32_t stride = cpu_to_fdt32(record->descriptor_stride);
  const fdt32_t version = cpu_to_fdt32(record->descriptor_layout_version);
  if (fdt_setprop_inplace(tree, node, chosen_mmap_start, &start, sizeof start) != 0 ||
      fdt_setprop_inplace(tree, node, chosen_mmap_size, &size, sizeof size) != 0 ||
      fdt_setprop_inplace(tree, node, chosen_mmap_desc_size, &stride, sizeof stride) != 0 ||
      fdt_setprop_inplace(tree, node, chosen_mmap_desc_ver, &version, sizeof version) != 0)
    return EFI_LOAD_ERROR;
  return EFI_SUCCESS;
}

void enter_decompressor(const exit_callback_context& context, uint32_t descriptor_size, uint32_t descriptor_version,
                        uint32_t kernel_destination) {
  // Only runtime services exist now: nothing is printed or allocated.
  if (!keep_physical_mapping && !context.runtime_regions_unmapped) {
    const EFI_STATUS status = runtime_services()->SetVirtualAddressMap(
        context.copied_descriptor_count * descriptor_size, descriptor_size, descriptor_version,
        static_cast<EFI_MEMORY_DESCRIPTOR*>(context.runtime_descriptor_copies));
    // The kernel must not take the addresses the firmware refused.
    memory_map_record* map = context.exit_map;
    if (status != EFI_SUCCESS)
      unmap_runtime_regions(memory_map_descriptors(map), memory_map_descriptor_count(map), map->descriptor_stride);
  }
  record_handover_cpu_state();
  const void* tree = context.handover_tree;
  const uint32_t tree_size = fdt_totalsize(tree);
  // The start-up rebases the table from the link addresses.
  aim_early_got_slots(0);
  start_from_uefi_stub(kernel_destination, tree, tree_size);
}

}  // namespace stub
