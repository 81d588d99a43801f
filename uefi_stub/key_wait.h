// A wait for one key on the console input, bounded by a timer.
#pragma once

#include "efi/base_types.h"
#include "efi/console_protocols.h"

namespace stub {

// Waits up to timeout_us microseconds for a key and reads it into *key.
// EFI_TIMEOUT when the time ran out first, EFI_UNSUPPORTED without console
// input, else the status of the failing event call or of ReadKeyStroke. The
// timer event exists only within the call.
EFI_STATUS await_keystroke(uint32_t timeout_us, EFI_INPUT_KEY* key);

}  // namespace stub
