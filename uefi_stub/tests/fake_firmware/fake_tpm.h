// A TPM 2.0 behind EFI_TCG2_PROTOCOL on a handle of its own: the event log it
// gives in each format, and a record of every HashLogExtendEvent with the
// data and the event as the stub handed them over.
#pragma once

#include <map>
#include <vector>

#include "efi/tcg2_protocol.h"
#include "fake_firmware.h"

namespace fake {

class tpm {
 public:
  explicit tpm(firmware& fw);
  tpm(const tpm&) = delete;
  tpm& operator=(const tpm&) = delete;

  struct event_log {
    EFI_STATUS status;
    uint64_t location;
    uint64_t last_entry;
  };
  // A format without a log set answers EFI_INVALID_PARAMETER.
  void set_event_log(EFI_TCG2_EVENT_LOG_FORMAT format, event_log log) { logs_[format] = log; }

  struct extend {
    uint64_t flags;
    uint64_t data_address;
    uint64_t data_length;
    std::vector<uint8_t> data;
    std::vector<uint8_t> event;  // its Size bytes
  };
  const std::vector<extend>& extends() const { return extends_; }

 private:
  struct record {
    EFI_TCG2_PROTOCOL protocol;  // first: the This the stub passes
    tpm* owner;
  };
  static EFI_STATUS get_event_log(EFI_TCG2_PROTOCOL* self, EFI_TCG2_EVENT_LOG_FORMAT format,
                                  EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last_entry,
                                  BOOLEAN* truncated);
  static EFI_STATUS hash_log_extend_event(EFI_TCG2_PROTOCOL* self, uint64_t flags, EFI_PHYSICAL_ADDRESS data,
                                          uint64_t length, EFI_TCG2_EVENT* event);

  firmware& firmware_;
  record record_{};
  std::map<EFI_TCG2_EVENT_LOG_FORMAT, event_log> logs_;
  std::vector<extend> extends_;
};

}  // namespace fake
