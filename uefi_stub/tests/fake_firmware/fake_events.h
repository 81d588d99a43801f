// The fake's events and console keys. Time is a fake clock, counted in the
// 100 ns units of SetTimer: Stall advances it, and WaitForEvent moves it on
// to the moment the first of its events is signalled, so no test ever waits.
#pragma once

#include <cstdint>

#include "efi/console_protocols.h"

namespace fake {

struct event_record {
  uint32_t type;
  bool armed = false;     // a relative timer that has not yet been waited out
  uint64_t deadline = 0;  // on the fake clock
};

// A key that the console input offers from the time at on.
struct pending_key {
  uint64_t at;
  EFI_INPUT_KEY key;
};

}  // namespace fake
