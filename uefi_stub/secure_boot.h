// Whether UEFI Secure Boot is in force for this boot.
#pragma once

#include "efi/base_types.h"

namespace stub {

enum secure_boot_state : uint32_t {
  SECURE_BOOT_UNKNOWN = 1,  // "SecureBoot" could not be read
  SECURE_BOOT_DISABLED = 2,
  SECURE_BOOT_ENABLED = 3,
};

// From the firmware's "SecureBoot" and "SetupMode" and the "MokSBStateRT"
// with which a shim reports that it validates nothing. Never fails: an
// unreadable state is SECURE_BOOT_UNKNOWN, with an error message.
secure_boot_state query_secure_boot_state();

}  // namespace stub
