// An EFI application around the graphics, random-seed, key-wait and Secure
// Boot routines, run on the real firmware under QEMU by
// run_display_rng_live_check.py: it reports what they find as "live:" lines
// on the console and ends QEMU through semihosting.
#include "console.h"
#include "display_info.h"
#include "efi/guids.h"
#include "fatal.h"
#include "graphics_request.h"
#include "graphics_selection.h"
#include "key_wait.h"
#include "rng_seed.h"
#include "secure_boot.h"
#include "system_table.h"

extern "C" {
void report_division_by_zero(void) { halt_with_message("Attempting division by 0!"); }
void report_buffer_overflow(const char*) { halt_with_message("detected buffer overflow"); }
[[noreturn]] void halt_with_message(const char* message);
}

namespace {

constexpr uint32_t semihosting_exit = 0x18;
constexpr uint32_t application_exit = 0x20026;

[[noreturn]] void power_off() {
  // ARM semihosting takes the operation in r0 and its argument in r1, so both values are tied to
  // those registers. The number 0x123456 is the form for ARM state; Thumb code uses another. The
  // loop keeps noreturn true should the call come back.
  register uint32_t operation asm("r0") = semihosting_exit;
  register uint32_t reason asm("r1") = application_exit;
  for (;;) asm volatile("svc 0x123456" : : "r"(operation), "r"(reason) : "memory");
}

void report_random_seed() {
  using namespace stub;
  // Starts as zeros, so that a nonzero OR of the bytes shows that something was written.
  uint8_t bytes[16] = {};
  EFI_STATUS status = firmware_rng_read(sizeof bytes, bytes);
  uint32_t nonzero = 0;
  for (uint8_t b : bytes) nonzero |= b;
  log_printf("live: rng read status=0x%x nonzero=%u\n", status, nonzero != 0);

  status = install_rng_seed_table();
  const auto* seed = static_cast<const rng_seed_record*>(find_configuration_table(RNG_SEED_GUID));
  log_printf("live: rng seed status=0x%x size=%u\n", status, seed ? seed->seed_size : 0);
}

// The graphics step as the main sequence runs it, for one request.
void report_display(const char* request, UINTN handle_bytes) {
  using namespace stub;
  // The request isn't handed to select_and_describe_display, so it has to be parsed first for the
  // selection to follow it.
  parse_graphics_request(request);
  display_info_record* record = display_info_alloc();
  if (!record) {
    log_printf("live: %s no record\n", request);
    return;
  }
  const EFI_STATUS status = select_and_describe_display(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, handle_bytes);
  // installed=1 means that the configuration table points to this very record, not to a copy. The
  // line must come before display_info_free, as it reads the record's fields.
  log_printf("live: %s status=0x%x %ux%u bpp=%u line=%u flags=%u type=0x%x installed=%u\n", request, status,
             record->horizontal_pixels, record->vertical_pixels, record->bits_per_pixel, record->bytes_per_line,
             record->frame_flags, record->video_type, find_configuration_table(DISPLAY_INFO_GUID) == record);
  display_info_free(record);
}

}  // namespace

extern "C" [[noreturn]] void halt_with_message(const char* message) {
  stub::log_printf("live: halt %s\n", message);
  power_off();
}

// Runs the reports in turn and ends in power_off, so no status goes back to the firmware. The
// table pointer is stored first because the routines that follow take no table argument.
extern "C" [[gnu::section(".text.live_check_entry")]] EFI_STATUS live_check_entry(EFI_HANDLE, EFI_SYSTEM_TABLE* table) {
  using namespace stub;
  system_table_pointer = table;
  log_printf("\nlive: secure boot state=%u\n", query_secure_boot_state());
  report_random_seed();

  EFI_INPUT_KEY key;
  // 500,000 microseconds is half a second, after which an untouched keyboard should give
  // EFI_TIMEOUT.
  log_printf("live: key wait status=0x%x\n", await_keystroke(500 * 1000, &key));

  UINTN handle_bytes = 0;
  // With no buffer and a size of zero, LocateHandle answers EFI_BUFFER_TOO_SMALL when a graphics
  // handle exists, and stores the bytes needed in handle_bytes. Any other answer skips the display
  // reports.
  const EFI_STATUS probe =
      boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &handle_bytes, nullptr);
  log_printf("live: graphics probe=0x%x\n", probe);
  if (probe == EFI_BUFFER_TOO_SMALL) {
    report_display("list", handle_bytes);
    report_display("auto", handle_bytes);
  }
  log_printf("live: done\n");
  power_off();
}
