/*
 * Records a buffer in the TPM by building a tagged event from a table entry and passing it, with
 * the buffer's address and length, to the firmware's TCG2 protocol. The event lives in pool memory
 * only for the duration of that call.
 */
#include "measurement.h"

#include "console.h"
#include "efi/guids.h"
#include "efi/tcg2_protocol.h"
#include "runtime.h"
#include "system_table.h"

namespace stub {
namespace {

// The event handed to HashLogExtendEvent: its head, then the tagged event's
// two words, then the tagged event data. Nothing after byte 4 is aligned.
struct [[gnu::packed]] tagged_measurement_event {
  EFI_TCG2_EVENT event;
  uint32_t tagged_event_id;
  uint32_t tagged_event_data_size;
};
static_assert(offsetof(tagged_measurement_event, event.Header.PCRIndex) == 10);
static_assert(offsetof(tagged_measurement_event, event.Header.EventType) == 14);
static_assert(offsetof(tagged_measurement_event, tagged_event_id) == 18);
static_assert(offsetof(tagged_measurement_event, tagged_event_data_size) == 22);
static_assert(sizeof(tagged_measurement_event) == 26);

}  // namespace

EFI_STATUS extend_pcr_with_event(uint32_t data_address, uint32_t data_length, uint32_t event_index) {
  EFI_BOOT_SERVICES* services = boot_services();
  void* interface = nullptr;
  // The status is not needed: interface starts null and stays null when no such protocol is found,
  // which ends the call without a warning.
  services->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &interface);
  if (interface == nullptr) return EFI_UNSUPPORTED;
  auto* tcg2 = static_cast<EFI_TCG2_PROTOCOL*>(interface);

  const measured_event_entry& entry = measured_event_table[event_index];
  // For MEASURE_INITRD this is 26 + 13 = 39 bytes; the event's Size field counts all of them, its
  // own four included.
  const uint32_t event_bytes = sizeof(tagged_measurement_event) + entry.data_size;
  void* block;
  EFI_STATUS status = services->AllocatePool(EfiLoaderData, event_bytes, &block);
  if (status == EFI_SUCCESS) {
    auto* event = static_cast<tagged_measurement_event*>(block);
    event->event.Size = event_bytes;
    event->event.Header.HeaderSize = sizeof(EFI_TCG2_EVENT_HEADER);
    event->event.Header.HeaderVersion = EFI_TCG2_EVENT_HEADER_VERSION;
    event->event.Header.PCRIndex = entry.pcr_number;
    event->event.Header.EventType = EV_EVENT_TAG;
    event->tagged_event_id = entry.tag_id;
    event->tagged_event_data_size = entry.data_size;
    // event + 1 is byte 26, directly behind the packed head, so the text follows without padding.
    memcpy(event + 1, entry.event_text, entry.data_size);

    // No flags: the firmware hashes the data, extends the PCR and logs the event.
    status = tcg2->HashLogExtendEvent(tcg2, 0, data_address, data_length, &event->event);
    services->FreePool(block);
  }
  // A failed pool allocation arrives here too, with its own status.
  if (status != EFI_SUCCESS) {
    log_printf(MSG_WARNING "WARNING: Failed to measure data for event %d: 0x%lx\n", static_cast<int>(event_index),
               static_cast<unsigned long>(status));
    return status;
  }
  return EFI_SUCCESS;
}

}  // namespace stub
