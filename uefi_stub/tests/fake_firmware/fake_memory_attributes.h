// The memory attribute protocol under the fake firmware, on a handle of its
// own, over pages whose attribute words it keeps. Its members are logged and
// can be failed like the services (service::GetMemoryAttributes,
// SetMemoryAttributes, ClearMemoryAttributes), with the arguments base,
// length and (for Set and Clear) attributes.
#pragma once

#include <cstdint>
#include <map>

#include "efi/memory_attribute_protocol.h"
#include "fake_firmware.h"

namespace fake {

class memory_attributes {
 public:
  // Installs the protocol on a new handle of the firmware, which must outlive it.
  explicit memory_attributes(firmware& owner);
  memory_attributes(const memory_attributes&) = delete;
  memory_attributes& operator=(const memory_attributes&) = delete;

  // Pages the protocol knows, with their attribute word; others are not
  // mapped.
  void map_pages(uint64_t start, uint64_t pages, uint64_t attributes);
  // The attribute word of the page that holds address; 0 when not mapped.
  uint64_t attributes_at(uint64_t address) const;

 private:
  struct entry_points;
  // What This of every member points at.
  struct installed_protocol {
    EFI_MEMORY_ATTRIBUTE_PROTOCOL protocol;
    memory_attributes* self;
  };

  installed_protocol installed_{{}, this};
  firmware* owner_;
  std::map<uint64_t, uint64_t> pages_;  // page address to attribute word
};

}  // namespace fake
