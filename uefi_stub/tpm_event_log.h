// The copy of the firmware's TPM event log that the kernel receives.
#pragma once

#include "efi/base_types.h"

namespace stub {

// The head of the configuration table under TPM_LOG_COPY_GUID: one
// EfiACPIReclaimMemory pool block of log_bytes + 12 bytes, zeroed before it
// is filled. The log follows the head from byte 9, unaligned, and three zero
// bytes follow the log.
struct tpm_log_copy_record {
  uint32_t log_bytes;
  uint32_t final_events_bytes;  // crypto-agile log: bytes of the final events at the copy; else 0
  uint8_t log_format;           // the EFI_TCG2_EVENT_LOG_FORMAT the log was obtained in
};
static_assert(offsetof(tpm_log_copy_record, log_bytes) == 0);
static_assert(offsetof(tpm_log_copy_record, final_events_bytes) == 4);
static_assert(offsetof(tpm_log_copy_record, log_format) == 8);

inline constexpr uint32_t tpm_log_copy_data_offset = 9;
inline constexpr uint32_t tpm_log_copy_overhead = 12;  // the head and the three zero bytes after the log

// Copies the event log, as it stands now, into a tpm_log_copy_record and
// installs it. Without a TPM or a log it does nothing; it reports only a
// failed allocation, and never ends the boot.
void install_tpm_event_log_table();

// The bytes of one crypto-agile event, sized against the digest sizes that
// the Spec ID event (the first event of the log) lists; 0 when it cannot be
// sized.
uint32_t crypto_agile_event_size(const void* event, const void* spec_id_event);

}  // namespace stub
