// Measurement of a buffer into the TPM as a tagged event.
#pragma once

#include "efi/base_types.h"

namespace stub {

// Entries of the table of measured events.
inline constexpr uint32_t MEASURE_INITRD = 0;
inline constexpr uint32_t MEASURE_LOAD_OPTIONS = 1;

// Hashes data_length bytes at data_address into the event's PCR and logs the
// event. EFI_UNSUPPORTED when there is no TPM.
EFI_STATUS extend_pcr_with_event(uint32_t data_address, uint32_t data_length, uint32_t event_index);

}  // namespace stub
