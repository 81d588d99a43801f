// Never run: it exists to be linked. The entry reaches every routine of the
// stub, so that the link pulls all of them in.
#include "command_line.h"
#include "console.h"
#include "cpu_state.h"
#include "display_info.h"
#include "efi/guids.h"
#include "fatal.h"
#include "file_loader.h"
#include "graphics_request.h"
#include "graphics_selection.h"
#include "image_memory_protection.h"
#include "initrd.h"
#include "kernel_region.h"
#include "key_wait.h"
#include "measurement.h"
#include "memory_map.h"
#include "options.h"
#include "pci_bus_mastering.h"
#include "pe_entry.h"
#include "print.h"
#include "rng_seed.h"
#include "secure_boot.h"
#include "system_table.h"
#include "tpm_event_log.h"

extern "C" {
void report_division_by_zero(void) { halt_with_message("Attempting division by 0!"); }
void report_buffer_overflow(const char*) { halt_with_message("detected buffer overflow"); }
[[noreturn]] void halt_with_message(const char*) {
  for (;;) {
  }
}
// The start-up's side of the road (startup/), which the image provides.
[[noreturn]] void start_from_uefi_stub(uint32_t, const void*, uint32_t) {
  for (;;) {
  }
}
void aim_early_got_slots(int) {}
int got_slots_within_image(void) { return 1; }
int kernel_size_word_matches_index(const uint8_t*, const uint8_t*) { return 1; }
extern const uint8_t kernel_payload[1] = {};
extern const uint8_t kernel_size_word[4] = {};
extern const uint32_t kernel_zero_fill_word = 0;
extern const char image_incomplete_message[] = "";
extern const char size_word_corrupt_message[] = "";

// The entry has a section of its own, so that a linker script can place or keep it by name.
// Arguments below need only fit the parameter types, and one call's output often serves as a later
// one's input. Most results are gathered in status and length, which feed the return value or
// further calls, so that the calls are not dropped for having unused results.
[[gnu::section(".text.stub_link_check_entry")]] EFI_STATUS stub_link_check_entry(EFI_SYSTEM_TABLE* table,
                                                                                 EFI_LOADED_IMAGE_PROTOCOL* image) {
  using namespace stub;
  system_table_pointer = table;
  char buffer[32];
  // The suffix in 1ull matters: %llu reads a 64-bit argument, and a plain int would not match what
  // the callee takes from the list.
  uint32_t length = snprintf(buffer, sizeof buffer, "%s %llu", "x", 1ull);
  const char* cursor = buffer;
  length += read_field_number(&cursor, nullptr);
  store_4_digits(buffer + 4, 1234);
  length += store_4_digits_carry(buffer + 4, 12345);
  console_write_utf16(u"x");
  console_print_utf8(buffer);
  log_printf(MSG_INFO "%u\n", length);

  memory_map_record* map;
  EFI_STATUS status = fetch_memory_map(&map, true);
  uint32_t address;
  status |= alloc_pages_below(0x1000, &address, 0xFFFFFFFF);
  release_pages(0x1000, address);
  // 0x2200000 is 34 MiB and 0x200000 an alignment of 2 MiB, the same request that live_check.cpp
  // makes on real firmware.
  status |= allocate_first_fit(0x2200000, 0x200000, &address, 0);

  char* line = load_options_to_cmdline(image, &length);
  void* options = image->LoadOptions;
  adjust_load_options(&options, &length);
  status |= apply_command_line_options(line);
  char* name;
  char* value;
  split_off_argument(line, &name, &value);
  status |= option_list_contains(value, "debug");
  status |= reserved_flag_clear();
  parse_graphics_request(line);
  status |= has_prefix(line, "auto");

  uint32_t destination, image_bytes, reserve_addr, reserve_bytes;
  status |= reserve_kernel_region(&destination, &image_bytes, &reserve_addr, &reserve_bytes);
  status |= move_image_to_usable_memory(&destination, 0x1000, 0x2000, reserve_addr, 0x1000, 0);
  status |= check_cpu_and_record_state();
  record_handover_cpu_state();
  stop_pci_bus_mastering();
  protect_image_memory(reserve_addr, reserve_bytes, 0x1000);
  display_info_record* display = display_info_alloc();
  status |= select_and_describe_display(display, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, length);
  display_info_free(display);
  EFI_INPUT_KEY key;
  status |= await_keystroke(length, &key);
  // In the PixelBitMask format the depth follows from the colour masks, so a mask value goes along
  // with the format.
  status |= mode_bits_per_pixel(PixelBitMask, EFI_PIXEL_BITMASK{length, 0, 0, 0});
  status |= query_secure_boot_state();
  status |= install_rng_seed_table();
  status |= firmware_rng_read(sizeof buffer, reinterpret_cast<uint8_t*>(buffer));
  status |= extend_pcr_with_event(address, length, MEASURE_INITRD);
  install_tpm_event_log_table();
  length += crypto_agile_event_size(line, line);
  uint32_t size;
  status |= load_option_files(image, dtb_option_word, dtb_option_bytes, 0xFFFFFFFF, 0xFFFFFFFF, &address, &size);
  initrd_location_record* initrd;
  status |= acquire_initrd(image, 0xFFFFFFFF, address, &initrd);
  // The PE entry reaches the rest of the road: the sequence, the device tree,
  // the exit and the entry into the decompressor.
  status |= uefi_image_entry(image->DeviceHandle, table);
  // The looked-up pointer is folded into the result so that this call counts as used too. Going
  // through uintptr_t lets the cast compile whatever the pointer width.
  return status + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(find_configuration_table(EFI_DTB_TABLE_GUID)));
}
}
