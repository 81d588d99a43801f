/*
 * Answers PCI I/O calls from a byte array that stands for a function's configuration space. The
 * constructor fills in the class and command words and then installs the protocol; Read and Write
 * copy between the caller's buffer and the same array that config_word and set_config_word use, so
 * each side sees the other's changes. Protocol calls pass through the firmware's begin_call first,
 * then through the argument checks, and only then touch the array.
 */
#include "fake_pci.h"

#include <cstddef>
#include <cstring>

#include "efi/guids.h"

namespace fake {
namespace {

// The bytes of one item of a width, or 0 for a width the protocol does not
// define for configuration access.
uint32_t item_bytes(EFI_PCI_IO_PROTOCOL_WIDTH width) {
  switch (width) {
    case EfiPciIoWidthUint8:
      return 1;
    case EfiPciIoWidthUint16:
      return 2;
    case EfiPciIoWidthUint32:
      return 4;
    default:
      return 0;
  }
}

}  // namespace

struct pci_function::entry_points {
  // The protocol is the first member of pci_function, so its address is also the object's; the
  // constructor asserts this.
  static pci_function& of(EFI_PCI_IO_PROTOCOL* self) { return *reinterpret_cast<pci_function*>(self); }

  // EFI_INVALID_PARAMETER or EFI_UNSUPPORTED for an access the protocol refuses.
  static EFI_STATUS check_access(EFI_PCI_IO_PROTOCOL_WIDTH width, uint32_t offset, UINTN count, void* buffer) {
    const uint32_t bytes = item_bytes(width);
    // A width of 0 bytes has to be turned away here, because the next check divides by it.
    if (bytes == 0 || buffer == nullptr) return EFI_INVALID_PARAMETER;
    // The sum is made in 64 bits, so a huge count cannot wrap round and pass. Two 4-byte items at
    // offset 252 end at 260, beyond 256, and are refused; one item ends at 256 and fits.
    if (offset % bytes != 0 || count == 0 || offset + static_cast<uint64_t>(count) * bytes > config_bytes)
      return EFI_UNSUPPORTED;
    return EFI_SUCCESS;
  }

  static EFI_STATUS GetLocation(EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus, UINTN* device, UINTN* function) {
    pci_function& f = of(self);
    EFI_STATUS status;
    if (f.owner_->begin_call({service::PciGetLocation, {reinterpret_cast<uintptr_t>(f.handle_)}}, &status))
      return status;
    if (!segment || !bus || !device || !function) return EFI_INVALID_PARAMETER;
    *segment = f.location_.segment;
    *bus = f.location_.bus;
    *device = f.location_.device;
    *function = f.location_.function;
    return EFI_SUCCESS;
  }

  static EFI_STATUS Read(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, uint32_t offset, UINTN count,
                         void* buffer) {
    pci_function& f = of(self);
    EFI_STATUS status;
    if (f.owner_->begin_call(
            {service::PciRead, {reinterpret_cast<uintptr_t>(f.handle_), width, offset, count}}, &status))
      return status;
    status = check_access(width, offset, count, buffer);
    if (status != EFI_SUCCESS) return status;
    // The copy needs no further bounds check: check_access has limited offset and length to
    // config_bytes.
    std::memcpy(buffer, f.config_ + offset, count * item_bytes(width));
    return EFI_SUCCESS;
  }

  // Logs the first item written as a fifth argument.
  static EFI_STATUS Write(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, uint32_t offset, UINTN count,
                          void* buffer) {
    pci_function& f = of(self);
    const uint32_t bytes = item_bytes(width);
    uint32_t first = 0;
    // Taken before the checks because begin_call needs it. It stays 0 for a null buffer or an
    // undefined width, and a narrower item fills only the first bytes of the word.
    if (buffer && bytes) std::memcpy(&first, buffer, bytes);
    EFI_STATUS status;
    if (f.owner_->begin_call(
            {service::PciWrite, {reinterpret_cast<uintptr_t>(f.handle_), width, offset, count, first}}, &status))
      return status;
    status = check_access(width, offset, count, buffer);
    if (status != EFI_SUCCESS) return status;
    std::memcpy(f.config_ + offset, buffer, count * bytes);
    return EFI_SUCCESS;
  }
};

pci_function::pci_function(firmware& owner, pci_location location, uint16_t class_word, uint16_t command)
    : owner_(&owner), handle_(owner.add_handle()), location_(location) {
  static_assert(offsetof(pci_function, protocol_) == 0);
  protocol_.Pci.Read = entry_points::Read;
  protocol_.Pci.Write = entry_points::Write;
  protocol_.GetLocation = entry_points::GetLocation;
  // Both words are in place before the protocol is added to the handle.
  set_config_word(class_offset, class_word);
  set_config_word(command_offset, command);
  owner.add_protocol(handle_, EFI_PCI_IO_PROTOCOL_GUID, &protocol_);
}

// Copies two bytes in host order, at any alignment. The offset is not checked and must be at most
// 254, here and in set_config_word.
uint16_t pci_function::config_word(uint32_t offset) const {
  uint16_t value;
  std::memcpy(&value, config_ + offset, sizeof value);
  return value;
}

void pci_function::set_config_word(uint32_t offset, uint16_t value) {
  std::memcpy(config_ + offset, &value, sizeof value);
}

}  // namespace fake
