// The routines of other parts of the stub that the main road calls, declared
// here until their own headers join the road: kernel placement, the
// processor check, the PCI stop, the display, Secure Boot, the file loader,
// the initrd, the TPM log and the random seed.
#pragma once

#include "efi/loaded_image.h"

namespace stub {

// 32 MiB reserved for the kernel; on failure none of the outs is written.
EFI_STATUS reserve_kernel_region(uint32_t* kernel_destination, uint32_t* image_bytes, uint32_t* reserve_addr,
                                 uint32_t* reserve_bytes);

// Records the processor state as a configuration table and refuses a
// processor without LPAE, after its own message and clean-up.
EFI_STATUS check_cpu_and_record_state();
// Adds the state at the hand-over to that record; makes no firmware call.
void record_handover_cpu_state();

// Stops PCI bus mastering; reports its own failures.
void stop_pci_bus_mastering();

// The display information handed to the kernel.
struct display_info_record;
// A zeroed record already installed as a table, or null.
display_info_record* display_info_alloc();
// Withdraws the table and frees the record; null does nothing.
void display_info_free(display_info_record* record);
// Chooses a graphics output and mode and fills the record.
EFI_STATUS select_and_describe_display(display_info_record* record, const EFI_GUID* protocol, uint32_t handle_bytes);

enum secure_boot_state : uint32_t {
  SECURE_BOOT_UNKNOWN = 1,
  SECURE_BOOT_DISABLED = 2,
  SECURE_BOOT_ENABLED = 3,
};
secure_boot_state query_secure_boot_state();

// Loads every file that option_word names in the load options into one run
// of pages. EFI_NOT_READY (outs 0) when it names none.
EFI_STATUS load_option_files(const EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* option_word,
                             int32_t option_bytes, uint32_t soft_limit, uint32_t hard_limit,
                             uint32_t* loaded_address, uint32_t* loaded_size);

// Loads the initrd and installs its location as a table; reports its own
// problems.
struct initrd_location_record;
EFI_STATUS acquire_initrd(const EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t soft_limit, uint32_t hard_limit,
                          initrd_location_record** record_out);

// Copies the TPM event log into a table for the kernel.
void install_tpm_event_log_table();

// Installs the random-seed table.
EFI_STATUS install_rng_seed_table();

}  // namespace stub
