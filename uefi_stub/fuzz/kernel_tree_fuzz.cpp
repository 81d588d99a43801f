// Any source tree, as a "dtb=" file or as the firmware's device-tree table,
// either ends the boot with everything of the stub released, or reaches the
// decompressor with a tree that libfdt finds whole and that is handed over
// with its own size.
#include <libfdt.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "backed_memory.h"
#include "efi/guids.h"
#include "fake_firmware.h"
#include "kernel_tree.h"
#include "road_call_fakes.h"
#include "system_table.h"

namespace {

constexpr uint32_t kernel_destination = 0x80008000;
constexpr uint32_t ram_bytes = 8u << 20;
// A file beyond the new tree's room cannot be copied; it stays within the
// memory behind the map.
constexpr size_t largest_source = stub::kernel_tree_bytes + 0x10000;

// The firmware's table holds what its header says: the input, zero-padded to
// its totalsize, 8-byte aligned. Empty when that is beyond what is tried.
std::vector<uint64_t> table_holding(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  bytes.resize(bytes.size() < sizeof(fdt_header) ? sizeof(fdt_header) : bytes.size());
  const size_t claimed = fdt_totalsize(bytes.data());
  if (claimed > largest_source) return {};
  if (claimed > bytes.size()) bytes.resize(claimed);
  std::vector<uint64_t> table((bytes.size() + 7) / 8);
  std::memcpy(table.data(), bytes.data(), bytes.size());
  return table;
}

void boot_from(const uint8_t* data, size_t size, bool from_table) {
  fake::firmware firmware;
  stub::system_table_pointer = firmware.system_table();
  fake::backed_memory ram(ram_bytes);
  firmware.set_memory_map({{EfiRuntimeServicesCode, 0x1000000, 16, EFI_MEMORY_RUNTIME}, ram.free_region()});
  road = {};
  road.firmware = &firmware;
  road.secure_boot = stub::SECURE_BOOT_DISABLED;

  std::vector<uint64_t> table;
  const char* line = "console=ttyAMA0";
  if (from_table) {
    table = table_holding(data, size);
    if (table.empty()) return;
    firmware.install_table(EFI_DTB_TABLE_GUID, table.data());
    line = "";  // the source's own bootargs stay
  } else {
    road.load_files_status = EFI_SUCCESS;
    road.loaded_file.assign(data, data + size);
  }

  try {
    const EFI_STATUS status = stub::prepare_fdt_exit_and_enter_kernel(
        firmware.image_handle(), &firmware.loaded_image(), kernel_destination, line);
    if (status != EFI_LOAD_ERROR || !firmware.nothing_allocated()) std::abort();
  } catch (const decompressor_entry& entry) {
    if (entry.tree_size != fdt_totalsize(entry.tree_bytes.data())) std::abort();
    if (fdt_check_full(entry.tree_bytes.data(), entry.tree_size) != 0) std::abort();
  }
  if (!firmware.problems().empty()) std::abort();
  road = {};
  stub::system_table_pointer = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > largest_source) return 0;
  boot_from(data, size, false);
  boot_from(data, size, true);
  return 0;
}
