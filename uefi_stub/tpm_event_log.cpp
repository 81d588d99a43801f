#include "tpm_event_log.h"

#include "console.h"
#include "efi/guids.h"
#include "efi/tcg2_protocol.h"
#include "runtime.h"
#include "system_table.h"

namespace stub {
namespace {

// Offsets in a TCG 1.2-format event, which the Spec ID event is too.
constexpr uint32_t event_pcr_index = 0;
constexpr uint32_t event_type = 4;
constexpr uint32_t event_digest = 8;
constexpr uint32_t event_sha1_digest_bytes = 20;
constexpr uint32_t event_data_size = 28;
constexpr uint32_t event_head_bytes = 32;
// Offsets of the Spec ID structure, which is the Spec ID event's data.
constexpr uint32_t spec_id_signature = 32;
constexpr uint32_t spec_id_algorithm_count = 56;
constexpr uint32_t spec_id_digest_sizes = 60;  // {u16 algorithmId, u16 digestSize} each
// Offsets in a crypto-agile event.
constexpr uint32_t agile_digest_count = 8;
constexpr uint32_t agile_digests = 12;

constexpr char spec_id_signature_text[16] = "Spec ID Event03";

// Nothing in a log is aligned past its first event's head: every field is
// read byte by byte.
uint16_t load_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t load_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

const uint8_t* at_address(uint32_t address) {
  return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
}

bool is_spec_id_event(const uint8_t* event) {
  if (load_u32(event + event_pcr_index) != 0 || load_u32(event + event_type) != EV_NO_ACTION) return false;
  for (uint32_t i = 0; i < event_sha1_digest_bytes; ++i)
    if (event[event_digest + i] != 0) return false;
  return memcmp(event + spec_id_signature, spec_id_signature_text, sizeof spec_id_signature_text) == 0;
}

// The bytes of the events of the final-events table, sized against the main
// log's Spec ID event, up to the first that cannot be sized.
uint32_t final_events_bytes(const uint8_t* spec_id_event) {
  const auto* table =
      static_cast<const EFI_TCG2_FINAL_EVENTS_TABLE*>(find_configuration_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
  if (table == nullptr) return 0;
  // The low word of the count, as a signed number: a count of 0 or below
  // walks nothing.
  const auto count = static_cast<int32_t>(static_cast<uint32_t>(table->NumberOfEvents));
  const uint8_t* event = reinterpret_cast<const uint8_t*>(table + 1);
  uint32_t bytes = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t size = crypto_agile_event_size(event, spec_id_event);
    if (size == 0) break;
    bytes += size;
    event += size;
  }
  return bytes;
}

}  // namespace

uint32_t crypto_agile_event_size(const void* event_start, const void* spec_id_start) {
  const auto* event = static_cast<const uint8_t*>(event_start);
  const auto* spec_id = static_cast<const uint8_t*>(spec_id_start);
  if (!is_spec_id_event(spec_id)) return 0;
  const uint32_t algorithms = load_u32(spec_id + spec_id_algorithm_count);
  const uint32_t digests = load_u32(event + agile_digest_count);
  if (algorithms == 0 || algorithms != digests) return 0;

  uint32_t offset = agile_digests;
  for (uint32_t d = 0; d < digests; ++d) {
    const uint16_t algorithm = load_u16(event + offset);
    const uint8_t* entry = spec_id + spec_id_digest_sizes;
    uint32_t a = 0;
    while (a < algorithms && load_u16(entry) != algorithm) {
      ++a;
      entry += 4;
    }
    if (a == algorithms) return 0;
    offset += 2 + load_u16(entry + 2);
  }
  const uint32_t data_size = load_u32(event + offset);
  if (load_u32(event + event_type) == 0 && data_size == 0) return 0;
  return offset + 4 + data_size;
}

void install_tpm_event_log_table() {
  EFI_BOOT_SERVICES* services = boot_services();
  void* interface = nullptr;
  if (services->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &interface) != EFI_SUCCESS) return;
  auto* tcg2 = static_cast<EFI_TCG2_PROTOCOL*>(interface);

  // The crypto-agile log first; a firmware that has none, or gives none,
  // is asked for the TCG 1.2 log. Whether the log was truncated plays no part.
  EFI_PHYSICAL_ADDRESS location = 0;
  EFI_PHYSICAL_ADDRESS last_entry = 0;
  BOOLEAN truncated = 0;
  EFI_TCG2_EVENT_LOG_FORMAT format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
  EFI_STATUS status = tcg2->GetEventLog(tcg2, format, &location, &last_entry, &truncated);
  if (status != EFI_SUCCESS || location == 0) {
    format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
    status = tcg2->GetEventLog(tcg2, format, &location, &last_entry, &truncated);
    if (status != EFI_SUCCESS || location == 0) return;
  }
  const uint32_t first = static_cast<uint32_t>(location);
  const uint32_t last = static_cast<uint32_t>(last_entry);

  // The log runs from its first event through the end of its last; a last
  // event that cannot be sized is left out.
  uint64_t log_bytes = 0;
  if (last_entry != 0) {
    const uint8_t* last_event = at_address(last);
    const uint64_t last_size = format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2
                                   ? uint64_t{event_head_bytes} + load_u32(last_event + event_data_size)
                                   : crypto_agile_event_size(last_event, at_address(first));
    log_bytes = static_cast<uint32_t>(last - first) + last_size;
  }

  // A size whose block would not fit in 32 bits cannot be allocated; it is
  // refused before the pool is asked, so that no size wraps to a small block.
  void* block;
  status = EFI_OUT_OF_RESOURCES;
  if (log_bytes <= UINT32_MAX - tpm_log_copy_overhead)
    status = services->AllocatePool(EfiACPIReclaimMemory, static_cast<uint32_t>(log_bytes) + tpm_log_copy_overhead,
                                    &block);
  if (status != EFI_SUCCESS) {
    log_printf(MSG_ERROR "ERROR: Unable to allocate memory for event log\n");
    return;
  }

  const uint32_t final_bytes = format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 ? final_events_bytes(at_address(first)) : 0;

  auto* record = static_cast<tpm_log_copy_record*>(block);
  const auto bytes = static_cast<uint32_t>(log_bytes);
  memset(record, 0, bytes + tpm_log_copy_overhead);
  record->log_bytes = bytes;
  record->final_events_bytes = final_bytes;
  record->log_format = static_cast<uint8_t>(format);
  memcpy(static_cast<uint8_t*>(block) + tpm_log_copy_data_offset, at_address(first), bytes);

  if (services->InstallConfigurationTable(&TPM_LOG_COPY_GUID, record) != EFI_SUCCESS) services->FreePool(record);
}

}  // namespace stub
