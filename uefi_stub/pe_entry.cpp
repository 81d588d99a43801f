#include "pe_entry.h"

#include "boot_sequence.h"
#include "command_line.h"
#include "console.h"
#include "efi/guids.h"
#include "input_cursor.h"
#include "memory_map.h"
#include "options.h"
#include "road_calls.h"
#include "startup_entry.h"
#include "system_table.h"

// The payload's XZ stream and the kernel_size_word behind it, the zero fill
// of the image's extension table, and the loader road's texts for the same
// faults: parts of the image, reached relative to the stub's code.
extern "C" {
[[gnu::visibility("hidden")]] extern const uint8_t kernel_payload[];
[[gnu::visibility("hidden")]] extern const uint8_t kernel_size_word[];
[[gnu::visibility("hidden")]] extern const uint32_t kernel_zero_fill_word;
[[gnu::visibility("hidden")]] extern const char image_incomplete_message[];
[[gnu::visibility("hidden")]] extern const char size_word_corrupt_message[];
}

namespace stub {
namespace {

// The image the firmware loaded, checked while the firmware can still take
// a refusal: past the exit from boot services a damaged image could only
// fault or halt. Null when it is sound, else what is wrong with it.
const char* image_fault() {
  if (!got_slots_within_image()) return image_incomplete_message;
  aim_early_got_slots(1);  // the size-word check reaches the CRC32 table through a slot
  if (!kernel_size_word_matches_index(kernel_payload, kernel_size_word)) return size_word_corrupt_message;
  if (uint64_t{xz::load_le32(kernel_size_word)} + kernel_zero_fill_word > kernel_room_bytes)
    return "The kernel does not fit in its reserved region";
  return nullptr;
}

}  // namespace

EFI_STATUS load_command_line(const EFI_LOADED_IMAGE_PROTOCOL* image, char** command_line_out) {
  uint32_t length = 0;
  char* line = load_options_to_cmdline(image, &length);
  if (line == nullptr) {
    log_printf(MSG_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS status = EFI_SUCCESS;
  if (line[0] == 0) status = apply_command_line_options(builtin_command_line);
  // Runs for an empty line too, where it changes nothing. It is skipped when the built-in line
  // failed, so that the first error is the one returned.
  if (status == EFI_SUCCESS) status = apply_command_line_options(line);
  if (status != EFI_SUCCESS) {
    log_printf(MSG_ERROR "ERROR: Failed to parse options\n");
    // The caller gets no pointer on failure, so the block has to be freed here.
    boot_services()->FreePool(line);
    return status;
  }
  *command_line_out = line;
  return EFI_SUCCESS;
}

}  // namespace stub

extern "C" EFI_STATUS uefi_image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  using namespace stub;
  system_table_pointer = system_table;
  char* command_line = nullptr;
  uint32_t kernel_destination = 0;
  uint32_t image_bytes = 0;
  uint32_t reserve_addr = 0;
  uint32_t reserve_bytes = 0;

  if (system_table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE) return EFI_INVALID_PARAMETER;
  // First, with nothing yet allocated; it also aims the early slots for
  // the boot's libfdt calls.
  if (const char* fault = image_fault()) {
    // Past a cut the stub's own data holds the fill too: the level it
    // starts with, so that the line shows.
    print_threshold = initial_print_threshold;
    log_printf(MSG_ERROR "ERROR: %s\n", fault);
    return EFI_LOAD_ERROR;
  }

  void* interface;
  EFI_STATUS status = boot_services()->HandleProtocol(image_handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface);
  if (status != EFI_SUCCESS) {
    log_printf(MSG_ERROR "ERROR: Failed to get loaded image protocol\n");
    return status;
  }
  auto* image = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(interface);

  status = load_command_line(image, &command_line);
  if (status != EFI_SUCCESS) return status;
  // After the parse, so that "quiet" and "efi=debug" govern it.
  log_printf(MSG_INFO "Booting Quarn Kernel...\n");

  status = reserve_kernel_region(&kernel_destination, &image_bytes, &reserve_addr, &reserve_bytes);
  if (status != EFI_SUCCESS) {
    log_printf(MSG_ERROR "ERROR: Failed to relocate kernel\n");
    return status;
  }

  status = stub_prepare_and_boot(image_handle, image, kernel_destination, command_line);
  // Back here only when the boot failed. The first region is empty: no copy
  // of the image is ever made.
  release_pages(image_bytes, kernel_destination);
  release_pages(reserve_bytes, reserve_addr);
  return status;
}
