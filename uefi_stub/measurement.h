// Measurement of a buffer into the TPM as a tagged event.
#pragma once

#include "efi/base_types.h"

namespace stub {

// One kind of event that the stub logs with a measurement: the event data is
// a tagged event carrying the first data_size bytes of event_text.
struct measured_event_entry {
  uint32_t pcr_number;
  uint32_t tag_id;     // the taggedEventID
  uint32_t data_size;  // bytes of event_text carried, its NUL included
  char event_text[52];
};
static_assert(offsetof(measured_event_entry, pcr_number) == 0);
static_assert(offsetof(measured_event_entry, tag_id) == 4);
static_assert(offsetof(measured_event_entry, data_size) == 8);
static_assert(offsetof(measured_event_entry, event_text) == 12);
static_assert(sizeof(measured_event_entry) == 64);

// Entries of the table of measured events.
inline constexpr uint32_t MEASURE_INITRD = 0;
inline constexpr uint32_t MEASURE_LOAD_OPTIONS = 1;

inline constexpr measured_event_entry measured_event_table[] = {
    {9, 0x8F3B22EC, 13, "Quarn initrd"},
    {9, 0x8F3B22ED, 26, "LOADED_IMAGE::LoadOptions"},
};

// Each entry carries its whole text and the NUL that ends it, and no more.
constexpr bool carries_its_text(const measured_event_entry& e) {
  if (e.data_size == 0 || e.data_size > sizeof e.event_text || e.event_text[e.data_size - 1] != 0) return false;
  for (uint32_t i = 0; i + 1 < e.data_size; ++i)
    if (e.event_text[i] == 0) return false;
  return true;
}
static_assert(carries_its_text(measured_event_table[MEASURE_INITRD]));
static_assert(carries_its_text(measured_event_table[MEASURE_LOAD_OPTIONS]));

// Hashes data_length bytes at data_address into the event's PCR and logs the
// event. EFI_UNSUPPORTED when there is no TPM; otherwise EFI_SUCCESS or the
// failing status, after a warning. event_index is MEASURE_INITRD or
// MEASURE_LOAD_OPTIONS and is not range-tested.
EFI_STATUS extend_pcr_with_event(uint32_t data_address, uint32_t data_length, uint32_t event_index);

}  // namespace stub
