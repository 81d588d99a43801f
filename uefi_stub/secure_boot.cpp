#include "secure_boot.h"

#include "console.h"
#include "efi/guids.h"
#include "efi/system_table.h"
#include "system_table.h"

namespace stub {
namespace {

constexpr CHAR16 secure_boot_name[] = u"SecureBoot";
constexpr CHAR16 setup_mode_name[] = u"SetupMode";
constexpr CHAR16 shim_validation_name[] = u"MokSBStateRT";

// One byte of a variable, into *value; the size is that of the buffer.
EFI_STATUS read_variable_byte(const CHAR16* name, const EFI_GUID* vendor, uint32_t* attributes, uint8_t* value) {
  UINTN size = 1;
  return runtime_services()->GetVariable(name, vendor, attributes, &size, value);
}

}  // namespace

secure_boot_state query_secure_boot_state() {
  uint8_t secure_boot = 0;
  const EFI_STATUS status = read_variable_byte(secure_boot_name, &EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
  if (status == EFI_NOT_FOUND) return SECURE_BOOT_DISABLED;
  if (status != EFI_SUCCESS) {
    log_printf(MSG_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
    return SECURE_BOOT_UNKNOWN;
  }

  // An unreadable "SetupMode" counts as 0: the byte keeps its preset.
  uint8_t setup_mode = 0;
  read_variable_byte(setup_mode_name, &EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);
  if (secure_boot == 0 || setup_mode == 1) return SECURE_BOOT_DISABLED;

  // Only a volatile "MokSBStateRT" of 1 counts: that one was set during this
  // boot, while a stored one may have been left by anyone before it.
  uint8_t validation_off = 0;
  uint32_t attributes = 0;
  if (read_variable_byte(shim_validation_name, &MOK_VARIABLE_GUID, &attributes, &validation_off) == EFI_SUCCESS &&
      !(attributes & EFI_VARIABLE_NON_VOLATILE) && validation_off == 1)
    return SECURE_BOOT_DISABLED;

  log_printf(MSG_INFO "UEFI Secure Boot is enabled.\n");
  return SECURE_BOOT_ENABLED;
}

}  // namespace stub
