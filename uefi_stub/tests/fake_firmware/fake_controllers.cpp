// Driver connections of handles: DisconnectController detaches every driver
// from a controller. The fake keeps no drivers; the call log shows which
// controllers the stub disconnected.
#include "fake_firmware.h"

namespace fake {

EFI_STATUS firmware::disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  EFI_STATUS status;
  if (begin({service::DisconnectController,
             {reinterpret_cast<uintptr_t>(controller), reinterpret_cast<uintptr_t>(driver),
              reinterpret_cast<uintptr_t>(child)}},
            &status))
    return status;
  if (!valid_handle(controller)) return EFI_INVALID_PARAMETER;
  if (driver && !valid_handle(driver)) return EFI_INVALID_PARAMETER;
  if (child && !valid_handle(child)) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

}  // namespace fake
