#include "kernel_tree.h"

#include <libfdt.h>

#include "console.h"
#include "efi/guids.h"
#include "exit_boot_services.h"
#include "memory_map.h"
#include "options.h"
#include "road_calls.h"
#include "runtime.h"
#include "system_table.h"

namespace stub {
namespace {

constexpr uint32_t any_address_below_4_gib = 0xFFFFFFFF;
// A tree made here has 64-bit addresses and sizes.
constexpr uint32_t generated_tree_cells = 2;

// A source tree from "dtb=" files: the stub's pages, released when the boot
// fails and handed to the kernel's memory otherwise.
struct tree_file {
  uint32_t address;
  uint32_t size;
};

inline void* at_address(uint32_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }
inline uint64_t address_of(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// False when the boot must end. "dtb=" is honoured only without Secure
// Boot: a tree from a file is not checked by anyone.
bool load_tree_file(const EFI_LOADED_IMAGE_PROTOCOL* image, const char* command_line, tree_file* file) {
  if (query_secure_boot_state() != SECURE_BOOT_DISABLED) {
    if (strstr(command_line, "dtb=")) log_printf(MSG_ERROR "ERROR: Ignoring DTB from command line.\n");
    return true;
  }
  const EFI_STATUS status = load_option_files(image, tree_file_option, tree_file_option_bytes, any_address_below_4_gib,
                                              any_address_below_4_gib, &file->address, &file->size);
  if (status == EFI_SUCCESS || status == EFI_NOT_READY) return true;
  log_printf(MSG_ERROR "ERROR: Failed to load device tree!\n");
  return false;
}

// The tree to copy, or null for a generated one.
const void* choose_tree_source(const tree_file& file, uint32_t* source_size) {
  if (file.size != 0) {
    log_printf(MSG_INFO "Using DTB from command line\n");
    *source_size = file.size;
    return at_address(file.address);
  }
  const void* table = fdt_from_config_table(source_size);
  if (table != nullptr) {
    log_printf(MSG_INFO "Using DTB from configuration table\n");
    return table;
  }
  log_printf(MSG_INFO "Generating empty DTB\n");
  return nullptr;
}

bool fill_tree(void* tree, const void* source, uint32_t source_size) {
  if (source == nullptr) {
    if (fdt_create_empty_tree(tree, kernel_tree_bytes) != 0) return false;
    // With 2 MiB of room, these cannot fail.
    const int root = fdt_path_offset(tree, "/");
    const fdt32_t cells = cpu_to_fdt32(generated_tree_cells);
    fdt_setprop(tree, root, "#address-cells", &cells, sizeof cells);
    fdt_setprop(tree, root, "#size-cells", &cells, sizeof cells);
    return true;
  }
  if (fdt_check_header(source) != 0) {
    log_printf(MSG_ERROR "ERROR: Device Tree header not valid!\n");
    return false;
  }
  // A file shorter than its header claims would be read beyond its end.
  if (source_size < fdt_totalsize(source)) {
    log_printf(MSG_ERROR "ERROR: Truncated device tree! foo!\n");
    return false;
  }
  // A valid header says nothing of the blocks behind it: libfdt copies and
  // edits by their offsets and sizes, so a body that lies about them would
  // have it write outside both trees, or hand a broken tree to the kernel.
  // The whole tree is checked within the bytes we hold of it. Formats older
  // than version 16 (node names as full paths) are refused first: for them
  // libfdt's check reads the root's name through a null pointer.
  if (fdt_version(source) < 16) return false;
  if (fdt_check_full(source, source_size) != 0) return false;
  return fdt_open_into(source, tree, kernel_tree_bytes) == 0;
}

// The kernel learns of reserved memory from the firmware's map, not from the
// tree.
void empty_reservation_block(void* tree) {
  for (int i = fdt_num_mem_rsv(tree) - 1; i >= 0; --i) fdt_del_mem_rsv(tree, i);
}

bool write_chosen(void* tree, const char* command_line) {
  int node = fdt_subnode_offset(tree, 0, "chosen");
  if (node < 0) node = fdt_add_subnode(tree, 0, "chosen");
  if (node < 0) return false;
  // An empty line leaves the source's "bootargs" as it was.
  const size_t length = strlen(command_line);
  if (length > 0 && fdt_setprop(tree, node, "bootargs", command_line, static_cast<int>(length + 1)) != 0) return false;
  node = fdt_subnode_offset(tree, 0, "chosen");

  const fdt64_t system_table = cpu_to_fdt64(address_of(system_table_pointer));
  const fdt64_t unknown_address = ~0ull;
  const fdt32_t unknown_word = ~0u;
  return fdt_setprop(tree, node, "quarn,uefi-system-table", &system_table, sizeof system_table) == 0 &&
         fdt_setprop(tree, node, chosen_mmap_start, &unknown_address, sizeof unknown_address) == 0 &&
         fdt_setprop(tree, node, chosen_mmap_size, &unknown_word, sizeof unknown_word) == 0 &&
         fdt_setprop(tree, node, chosen_mmap_desc_size, &unknown_word, sizeof unknown_word) == 0 &&
         fdt_setprop(tree, node, chosen_mmap_desc_ver, &unknown_word, sizeof unknown_word) == 0;
}

// The packed tree in new pages of its own; false when the boot must end,
// with the pages given back.
bool build_kernel_tree(const tree_file& file, const char* command_line, uint32_t* tree_out) {
  uint32_t source_size = 0;
  const void* source = choose_tree_source(file, &source_size);
  log_printf(MSG_INFO "Exiting boot services...\n");

  uint32_t address;
  if (alloc_pages_below(kernel_tree_bytes, &address, any_address_below_4_gib) != EFI_SUCCESS) {
    log_printf(MSG_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
    return false;
  }
  void* tree = at_address(address);
  bool built = fill_tree(tree, source, source_size);
  if (built) {
    empty_reservation_block(tree);
    built = write_chosen(tree, command_line);
  }
  if (!built) {
    log_printf(MSG_ERROR "ERROR: Unable to construct new device tree.\n");
    release_pages(kernel_tree_bytes, address);
    return false;
  }
  // No free space is left: the exit writes its values in place.
  fdt_pack(tree);
  *tree_out = address;
  return true;
}

}  // namespace

const void* fdt_from_config_table(uint32_t* size_out) {
  const void* tree = find_configuration_table(EFI_DTB_TABLE_GUID);
  if (tree == nullptr) return nullptr;
  if (fdt_check_header(tree) != 0) {
    log_printf(MSG_ERROR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
    return nullptr;
  }
  *size_out = fdt_totalsize(tree);
  return tree;
}

EFI_STATUS prepare_fdt_exit_and_enter_kernel(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* image,
                                             uint32_t kernel_destination, const char* command_line) {
  exit_callback_context context{};
  uint32_t descriptor_size = 0;
  uint32_t descriptor_version = 0;
  if (!keep_physical_mapping) {
    const EFI_STATUS status = alloc_runtime_map_buffer(&context.runtime_descriptor_copies, &descriptor_size,
                                                       &descriptor_version, &context.runtime_copies_capacity);
    if (status != EFI_SUCCESS) {
      log_printf(MSG_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
      log_printf(MSG_ERROR "ERROR: Failed to update FDT and exit boot services\n");
      return status;
    }
  }

  tree_file file{};
  uint32_t tree;
  if (load_tree_file(image, command_line, &file) && build_kernel_tree(file, command_line, &tree)) {
    context.handover_tree = at_address(tree);
    if (leave_boot_services(image_handle, &context, write_exit_map_properties) == EFI_SUCCESS)
      enter_decompressor(context, descriptor_size, descriptor_version, kernel_destination);
    log_printf(MSG_ERROR "ERROR: Exit boot services failed.\n");
    release_pages(kernel_tree_bytes, tree);
  }

  // A tree from the firmware's table is the firmware's, and stays.
  release_pages(file.size, file.address);
  if (context.runtime_descriptor_copies != nullptr) boot_services()->FreePool(context.runtime_descriptor_copies);
  log_printf(MSG_ERROR "ERROR: Failed to update FDT and exit boot services\n");
  return EFI_LOAD_ERROR;
}

}  // namespace stub
