// Stand-ins for the road calls whose own sources have not joined the image
// yet (road_calls.h), so that the image links: the boot ends at the kernel
// placement, which reports the missing part. This file goes when the real
// routines arrive; tests/boot/uefi_road_checks.py waits for that by looking
// for road_call_pending in the image.
#include "console.h"
#include "road_calls.h"

extern "C" [[gnu::noinline]] void road_call_pending(const char* name) {
  stub::log_printf(MSG_ERROR "ERROR: %s is not part of this image yet\n", name);
}

namespace stub {

EFI_STATUS reserve_kernel_region(uint32_t*, uint32_t*, uint32_t*, uint32_t*) {
  road_call_pending("reserve_kernel_region");
  return EFI_UNSUPPORTED;
}

EFI_STATUS check_cpu_and_record_state() {
  road_call_pending("check_cpu_and_record_state");
  return EFI_UNSUPPORTED;
}

void record_handover_cpu_state() {}

void stop_pci_bus_mastering() { road_call_pending("stop_pci_bus_mastering"); }

display_info_record* display_info_alloc() {
  road_call_pending("display_info_alloc");
  return nullptr;
}

void display_info_free(display_info_record*) {}

EFI_STATUS select_and_describe_display(display_info_record*, const EFI_GUID*, uint32_t) {
  road_call_pending("select_and_describe_display");
  return EFI_UNSUPPORTED;
}

secure_boot_state query_secure_boot_state() {
  road_call_pending("query_secure_boot_state");
  return SECURE_BOOT_UNKNOWN;
}

EFI_STATUS load_option_files(const EFI_LOADED_IMAGE_PROTOCOL*, const CHAR16*, int32_t, uint32_t, uint32_t,
                             uint32_t*, uint32_t*) {
  road_call_pending("load_option_files");
  return EFI_UNSUPPORTED;
}

EFI_STATUS acquire_initrd(const EFI_LOADED_IMAGE_PROTOCOL*, uint32_t, uint32_t, initrd_location_record**) {
  road_call_pending("acquire_initrd");
  return EFI_UNSUPPORTED;
}

void install_tpm_event_log_table() { road_call_pending("install_tpm_event_log_table"); }

EFI_STATUS install_rng_seed_table() {
  road_call_pending("install_rng_seed_table");
  return EFI_UNSUPPORTED;
}

}  // namespace stub
