// PCI functions under the fake firmware: each one a handle of its own with
// the PCI I/O protocol over 256 bytes of configuration space. Its members are
// logged and can be failed like the services (service::PciGetLocation,
// PciRead, PciWrite); the first argument of each call is the function's
// handle.
#pragma once

#include <cstdint>

#include "efi/pci_io_protocol.h"
#include "fake_firmware.h"

namespace fake {

struct pci_location {
  UINTN segment;
  UINTN bus;
  UINTN device;
  UINTN function;
};

class pci_function {
 public:
  // Installs the protocol on a new handle of the firmware, which must outlive
  // the function.
  pci_function(firmware& owner, pci_location location, uint16_t class_word, uint16_t command);
  pci_function(const pci_function&) = delete;
  pci_function& operator=(const pci_function&) = delete;

  EFI_HANDLE handle() const { return handle_; }
  EFI_PCI_IO_PROTOCOL* protocol() { return &protocol_; }
  uint16_t config_word(uint32_t offset) const;
  void set_config_word(uint32_t offset, uint16_t value);

  static constexpr uint32_t config_bytes = 256;
  static constexpr uint32_t command_offset = 0x04;
  static constexpr uint32_t class_offset = 0x0A;

 private:
  struct entry_points;

  EFI_PCI_IO_PROTOCOL protocol_{};  // first: This of every member points here
  firmware* owner_;
  EFI_HANDLE handle_;
  pci_location location_;
  uint8_t config_[config_bytes] = {};
};

}  // namespace fake
