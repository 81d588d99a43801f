// Any DescriptorSize and any descriptors: the first fit allocates only
// inside a free, not hot-pluggable stretch on its alignment and above its
// lowest address, and the exit's walk over the map gives out copies only
// within the runtime-map buffer; neither reads or writes past the map (the
// map and the buffer are pool blocks of their exact size). Descriptors
// shorter than the structure are an empty map to the first fit and a refusal
// at the exit. The virtual layout gives no two runtime regions the same
// addresses and none an address at or past 4 GiB; a layout it cannot make
// leaves them all unmapped and the firmware unasked.
#include <libfdt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "efi/guids.h"
#include "exit_boot_services.h"
#include "fake_firmware.h"
#include "kernel_tree.h"
#include "memory_map.h"
#include "options.h"
#include "road_call_fakes.h"
#include "system_table.h"

namespace {

// The input, read from its start; zeros beyond its end.
struct input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint32_t word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= static_cast<uint32_t>(byte()) << (8 * i);
    return w;
  }
};

constexpr uint32_t descriptor_bytes = sizeof(EFI_MEMORY_DESCRIPTOR);

// Up to 40 stretches one after another from anywhere below 64 GiB, of any
// type and up to 4 GiB long, each perhaps hot-pluggable, as the fake
// firmware writes them at the stride.
void first_fit(input& in, uint32_t stride) {
  fake::firmware firmware;
  stub::system_table_pointer = firmware.system_table();
  firmware.set_descriptor_size(stride);
  // The working map's pool takes its pages below all of them.
  std::vector<fake::memory_region> map = {{EfiConventionalMemory, 0, 0x100}};
  uint64_t next = 0x100000 + ((static_cast<uint64_t>(in.word()) << 4) & ~static_cast<uint64_t>(EFI_PAGE_SIZE - 1));
  for (unsigned n = in.byte() % 40; n > 0; --n) {
    const EFI_MEMORY_TYPE type = in.byte() % EfiMaxMemoryType;
    const uint64_t pages = 1 + (in.word() & 0xFFFFF);
    const uint64_t attribute = in.byte() & 1 ? EFI_MEMORY_HOT_PLUGGABLE : 0;
    next += static_cast<uint64_t>(in.byte()) << EFI_PAGE_SHIFT;
    map.push_back({type, next, pages, attribute});
    next += pages << EFI_PAGE_SHIFT;
  }
  firmware.set_memory_map(map);

  const uint32_t size = in.word() & 0xFFFFFFF;
  const uint32_t alignment = 1u << (in.byte() % 28);
  const uint32_t lowest = in.word();
  uint32_t address = 0;
  const EFI_STATUS status = stub::allocate_first_fit(size, alignment, &address, lowest);
  if (stride < descriptor_bytes && status != EFI_NOT_FOUND) std::abort();
  if (!firmware.outstanding_pool().empty() || !firmware.problems().empty()) std::abort();
  if (status == EFI_SUCCESS) {
    const uint64_t rounded = (static_cast<uint64_t>(size) + EFI_PAGE_SIZE - 1) & ~uint64_t{EFI_PAGE_SIZE - 1};
    const uint64_t step = alignment < EFI_PAGE_SIZE ? EFI_PAGE_SIZE : alignment;
    if (address % step != 0 || address < lowest) std::abort();
    // Neighbouring free stretches may have merged in the map the first fit
    // saw: the pages lie in free ones next to each other, in address order.
    uint64_t covered = address;
    for (const fake::memory_region& r : map)
      if (r.type == EfiConventionalMemory && !(r.attribute & EFI_MEMORY_HOT_PLUGGABLE) && r.start <= covered &&
          covered < r.end())
        covered = r.end();
    if (covered < address + rounded) std::abort();
  }
  stub::system_table_pointer = nullptr;
}

EFI_MEMORY_DESCRIPTOR descriptor_of(stub::memory_map_record* record, uint32_t index, uint32_t stride) {
  EFI_MEMORY_DESCRIPTOR d;
  std::memcpy(&d, stub::memory_map_descriptors(record) + static_cast<size_t>(index) * stride, sizeof d);
  return d;
}

// Every runtime region's virtual range lies below 4 GiB and apart from every
// other's, or none has one.
void check_virtual_layout(stub::memory_map_record* record, uint32_t stride,
                          const stub::exit_callback_context& context) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // [start, end)
  unsigned unmapped = 0;
  for (uint32_t i = 0; i < record->descriptor_bytes / stride; ++i) {
    const EFI_MEMORY_DESCRIPTOR d = descriptor_of(record, i, stride);
    if (!(d.Attribute & EFI_MEMORY_RUNTIME)) continue;
    if (d.VirtualStart == ~0ull) {
      ++unmapped;
      continue;
    }
    if (d.VirtualStart >= 0x100000000 || d.NumberOfPages > 0x100000) std::abort();
    const uint64_t end = d.VirtualStart + (d.NumberOfPages << EFI_PAGE_SHIFT);
    if (end > 0x100000000) std::abort();
    ranges.push_back({d.VirtualStart, end});
  }
  if (context.runtime_regions_unmapped != (unmapped > 0)) std::abort();
  if (unmapped > 0 && (!ranges.empty() || context.copied_descriptor_count != 0)) std::abort();
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i].first < ranges[i - 1].second) std::abort();
}

// The rest of the input is a map of that stride; the exit's callback walks
// it, then SetVirtualAddressMap, refused or not, when a layout was made, and
// the walk after a refusal.
void exit_walk(input& in, uint32_t stride) {
  fake::firmware firmware;
  stub::system_table_pointer = firmware.system_table();
  road = {};
  road.firmware = &firmware;
  const uint8_t flags = in.byte();
  stub::keep_physical_mapping = flags & 1;
  const uint32_t capacity = in.word() & 0xFFFF;
  const size_t map_bytes = in.size - in.at;

  void* block = firmware.take_pool(EfiACPIReclaimMemory, sizeof(stub::memory_map_record) + map_bytes);
  auto* record = static_cast<stub::memory_map_record*>(block);
  *record = {static_cast<uint32_t>(map_bytes), stride, 1, 0, static_cast<uint32_t>(map_bytes), 0};
  std::memcpy(stub::memory_map_descriptors(record), in.data + in.at, map_bytes);
  void* copies = stub::keep_physical_mapping ? nullptr : firmware.take_pool(EfiLoaderData, capacity);

  std::vector<uint64_t> tree(0x200);
  if (fdt_create_empty_tree(tree.data(), 0x1000) != 0) std::abort();
  const int chosen = fdt_add_subnode(tree.data(), 0, "chosen");
  const uint64_t placeholder = ~0ull;
  fdt_setprop(tree.data(), chosen, stub::chosen_mmap_start, &placeholder, 8);
  fdt_setprop(tree.data(), chosen, stub::chosen_mmap_size, &placeholder, 4);
  fdt_setprop(tree.data(), chosen, stub::chosen_mmap_desc_size, &placeholder, 4);
  fdt_setprop(tree.data(), chosen, stub::chosen_mmap_desc_ver, &placeholder, 4);

  stub::exit_callback_context context{nullptr, copies, 0, tree.data(), capacity, false};
  const EFI_STATUS status = stub::write_exit_map_properties(record, &context);
  if (stride < descriptor_bytes && status == EFI_SUCCESS) std::abort();
  if (static_cast<uint64_t>(context.copied_descriptor_count) * stride > capacity) std::abort();
  if (status == EFI_SUCCESS) {
    if (!stub::keep_physical_mapping) check_virtual_layout(record, stride, context);
    const bool refused = flags & 2;
    if (refused) firmware.fail_call(fake::service::SetVirtualAddressMap, 1, EFI_UNSUPPORTED);
    try {
      stub::enter_decompressor(context, stride, 1, 0x80008000);
    } catch (const decompressor_entry&) {
    }
    const bool asked = !stub::keep_physical_mapping && !context.runtime_regions_unmapped;
    if (firmware.call_count(fake::service::SetVirtualAddressMap) != (asked ? 1u : 0u)) std::abort();
    for (uint32_t i = 0; asked && refused && i < map_bytes / stride; ++i) {
      const EFI_MEMORY_DESCRIPTOR d = descriptor_of(record, i, stride);
      if ((d.Attribute & EFI_MEMORY_RUNTIME) && d.VirtualStart != ~0ull) std::abort();
    }
  }
  stub::keep_physical_mapping = 0;
  road = {};
  stub::system_table_pointer = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  input in{data, size};
  const uint32_t stride = in.byte();
  first_fit(in, stride);
  exit_walk(in, stride);
  return 0;
}
