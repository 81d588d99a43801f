// Stands in for the TPM measurement until the stub talks to the TCG2
// protocol: every measurement finds no TPM.
#include "measurement.h"

namespace stub {

EFI_STATUS extend_pcr_with_event(uint32_t, uint32_t, uint32_t) { return EFI_UNSUPPORTED; }

}  // namespace stub
