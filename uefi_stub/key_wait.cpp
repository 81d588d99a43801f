#include "key_wait.h"

#include "system_table.h"

namespace stub {
namespace {

// SetTimer counts in units of 100 ns.
constexpr uint64_t timer_units_per_microsecond = 10;

}  // namespace

EFI_STATUS await_keystroke(uint32_t timeout_us, EFI_INPUT_KEY* key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input = system_table_pointer->ConIn;
  if (!input) return EFI_UNSUPPORTED;
  EFI_BOOT_SERVICES* services = boot_services();

  EFI_EVENT timer;
  EFI_STATUS status = services->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
  if (status != EFI_SUCCESS) return status;

  status = services->SetTimer(timer, TimerRelative, timeout_us * timer_units_per_microsecond);
  if (status == EFI_SUCCESS) {
    // The key comes first, so that a key that is already there wins over a
    // timer that has run out as well.
    EFI_EVENT events[2] = {input->WaitForKey, timer};
    UINTN index;
    status = services->WaitForEvent(2, events, &index);
    if (status == EFI_SUCCESS) status = index == 0 ? input->ReadKeyStroke(input, key) : EFI_TIMEOUT;
  }
  services->CloseEvent(timer);
  return status;
}

}  // namespace stub
