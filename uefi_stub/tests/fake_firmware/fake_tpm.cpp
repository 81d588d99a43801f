/*
 * Answers event log queries from a table set by the test and records the extend requests it
 * accepts. Both static entry points recover the object from the protocol pointer and go through
 * the firmware's begin_call before looking at their arguments. No hash is computed and no log is
 * appended to: a test inspects the copies that extends() returns.
 */
#include "fake_tpm.h"

#include <cstring>

#include "efi/guids.h"

namespace fake {
namespace {

// More than any event of the stub; an event that claims more is the stub's fault.
constexpr uint32_t largest_event = 4096;

}  // namespace

tpm::tpm(firmware& fw) : firmware_(fw) {
  record_.protocol.GetEventLog = get_event_log;
  record_.protocol.HashLogExtendEvent = hash_log_extend_event;
  record_.owner = this;
  fw.add_protocol(fw.add_handle(), EFI_TCG2_PROTOCOL_GUID, &record_.protocol);
}

EFI_STATUS tpm::get_event_log(EFI_TCG2_PROTOCOL* self, EFI_TCG2_EVENT_LOG_FORMAT format,
                              EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last_entry, BOOLEAN* truncated) {
  tpm& t = *reinterpret_cast<record*>(self)->owner;
  EFI_STATUS status;
  if (t.firmware_.begin_call(
          {service::GetEventLog, {format, location ? *location : 0, last_entry ? *last_entry : 0}}, &status))
    return status;
  const auto log = t.logs_.find(format);
  if (log == t.logs_.end()) return EFI_INVALID_PARAMETER;
  if (!location || !last_entry || !truncated) return EFI_INVALID_PARAMETER;
  *location = log->second.location;
  *last_entry = log->second.last_entry;
  *truncated = 0;
  // The outputs are written whatever this status is, so a log can be set up to fail and still give
  // addresses.
  return log->second.status;
}

EFI_STATUS tpm::hash_log_extend_event(EFI_TCG2_PROTOCOL* self, uint64_t flags, EFI_PHYSICAL_ADDRESS data,
                                      uint64_t length, EFI_TCG2_EVENT* event) {
  tpm& t = *reinterpret_cast<record*>(self)->owner;
  EFI_STATUS status;
  if (t.firmware_.begin_call({service::HashLogExtendEvent, {flags, data, length}}, &status)) return status;
  if (!event) return EFI_INVALID_PARAMETER;
  uint32_t size;
  // Reads the size from the front of the event by memcpy, which needs no alignment of the caller's
  // pointer.
  std::memcpy(&size, event, sizeof size);
  // The size decides how many bytes are read from the event below, so it is bounded before the
  // copy.
  if (size < sizeof(EFI_TCG2_EVENT) || size > largest_event) {
    t.firmware_.report_problem("HashLogExtendEvent with an event of " + std::to_string(size) + " bytes");
    return EFI_INVALID_PARAMETER;
  }
  // Data and event are copied, so the record stays valid when the caller frees or reuses its
  // buffers.
  extend e{flags, data, length, {}, {}};
  const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(data));
  // A data address of 0 leaves the copy empty, while data_length still holds the length that was
  // passed.
  if (bytes) e.data.assign(bytes, bytes + length);
  const auto* event_bytes = reinterpret_cast<const uint8_t*>(event);
  e.event.assign(event_bytes, event_bytes + size);
  t.extends_.push_back(std::move(e));
  return EFI_SUCCESS;
}

}  // namespace fake
