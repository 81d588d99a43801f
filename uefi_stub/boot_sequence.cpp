#include "boot_sequence.h"

#include "console.h"
#include "efi/guids.h"
#include "efi/system_table.h"
#include "kernel_tree.h"
#include "options.h"
#include "runtime.h"
#include "system_table.h"

namespace stub {
namespace {

constexpr uint32_t initrd_soft_limit = 0xFFFFFFFF;
constexpr uint32_t initrd_block_mask = 0xFFC00000;  // 4 MiB blocks
constexpr uint64_t initrd_reach = 0x20000000;        // 512 MiB
constexpr uint64_t highest_32_bit_address = 0xFFFFFFFF;

// A record that stays installed for the kernel, or null when the firmware
// has no graphics output or none could be described.
display_info_record* prepare_display() {
  UINTN handle_bytes = 0;
  const EFI_STATUS probe =
      boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &handle_bytes, nullptr);
  if (probe != EFI_BUFFER_TOO_SMALL) return nullptr;
  display_info_record* record = display_info_alloc_forward();
  if (record == nullptr) return nullptr;
  if (select_and_describe_display(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, static_cast<uint32_t>(handle_bytes)) !=
      EFI_SUCCESS) {
    display_info_free(record);
    return nullptr;
  }
  return record;
}

// Only ever sets keep_physical_mapping, so an "efi=novamap" stays in force.
void decide_runtime_mapping() {
  const auto* properties =
      static_cast<const EFI_RT_PROPERTIES_TABLE*>(find_configuration_table(EFI_RT_PROPERTIES_TABLE_GUID));
  const uint32_t supported =
      properties ? properties->RuntimeServicesSupported & runtime_services_all : runtime_services_all;
  if ((supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP) == 0) keep_physical_mapping = 1;
}

void install_memreserve_list() {
  EFI_BOOT_SERVICES* services = boot_services();
  void* block;
  if (services->AllocatePool(EfiLoaderData, sizeof(memreserve_list_head), &block) != EFI_SUCCESS) {
    log_printf(MSG_ERROR "ERROR: Failed to allocate memreserve entry!\n");
    return;
  }
  const memreserve_list_head empty{};
  memcpy(block, &empty, sizeof empty);
  if (services->InstallConfigurationTable(&MEMRESERVE_LIST_GUID, block) != EFI_SUCCESS) {
    log_printf(MSG_ERROR "ERROR: Failed to install memreserve config table!\n");
    services->FreePool(block);
  }
}

}  // namespace

display_info_record* display_info_alloc_forward() { return display_info_alloc(); }

uint32_t initrd_hard_limit(uint32_t kernel_destination) {
  // In 64 bits: a kernel in the top 512 MiB would otherwise wrap the limit
  // to a low address, below which no initrd fits.
  const uint64_t limit = (kernel_destination & initrd_block_mask) + initrd_reach;
  return static_cast<uint32_t>(limit < highest_32_bit_address ? limit : highest_32_bit_address);
}

EFI_STATUS stub_prepare_and_boot(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* image,
                                 uint32_t kernel_destination, char* command_line) {
  EFI_STATUS status = check_cpu_and_record_state();
  if (status != EFI_SUCCESS) return status;

  display_info_record* display = prepare_display();
  // These three report their own problems; none of them ends the boot.
  install_tpm_event_log_table();
  acquire_initrd(image, initrd_soft_limit, initrd_hard_limit(kernel_destination), nullptr);
  install_rng_seed_table();
  decide_runtime_mapping();
  install_memreserve_list();

  status = prepare_fdt_exit_and_enter_kernel(image_handle, image, kernel_destination, command_line);
  display_info_free(display);
  return status;
}

}  // namespace stub
