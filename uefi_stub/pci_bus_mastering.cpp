/*
 * Cuts off DMA from PCI devices behind bridges in two passes over one list of PCI I/O handles.
 * stop_pci_bus_mastering sizes and fetches the list, disconnects drivers of devices off bus 0, and
 * then clears the bus master bit of the PCI-to-PCI bridges, so that they no longer forward
 * requests from behind them. A device that cannot be read is skipped and the walk goes on.
 */
#include "pci_bus_mastering.h"

#include "console.h"
#include "efi/guids.h"
#include "efi/pci_io_protocol.h"
#include "system_table.h"

namespace stub {
namespace {

// PCI standard configuration header: every access is one 16-bit item.
constexpr uint32_t pci_command_offset = 0x04;
constexpr uint32_t pci_class_offset = 0x0A;  // base class in the high byte, sub-class in the low
constexpr uint16_t pci_command_bus_master = 1u << 2;
constexpr uint16_t pci_class_vga_display = 0x0300;
// Compared as one word: sub-class 0x04 at offset 0x0A and base class 0x06 at 0x0B read as 0x0604.
// The programming interface byte at 0x09 plays no part.
constexpr uint16_t pci_class_pci_bridge = 0x0604;

EFI_PCI_IO_PROTOCOL* pci_io_of(EFI_HANDLE handle) {
  void* interface = nullptr;
  if (boot_services()->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &interface) != EFI_SUCCESS) return nullptr;
  return static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
}

bool read_config_word(EFI_PCI_IO_PROTOCOL* pci, uint32_t offset, uint16_t* word) {
  return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, word) == EFI_SUCCESS;
}

// Functions on bus 0 keep their drivers, and so do VGA controllers, which
// may be the console.
void disconnect_if_off_bus_zero(EFI_HANDLE handle) {
  EFI_PCI_IO_PROTOCOL* pci = pci_io_of(handle);
  if (pci == nullptr) return;
  UINTN segment, bus, device, function;
  if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0) return;
  uint16_t class_word;
  if (!read_config_word(pci, pci_class_offset, &class_word) || class_word == pci_class_vga_display) return;
  // With no driver and no child named, the call asks for every driver managing the controller to
  // be disconnected. Its status is dropped, as the second pass runs in either case.
  boot_services()->DisconnectController(handle, nullptr, nullptr);
}

// Bridges on any bus, bus 0 included.
void stop_bridge_bus_mastering(EFI_HANDLE handle) {
  EFI_PCI_IO_PROTOCOL* pci = pci_io_of(handle);
  if (pci == nullptr) return;
  uint16_t class_word;
  if (!read_config_word(pci, pci_class_offset, &class_word) || class_word != pci_class_pci_bridge) return;
  uint16_t command;
  if (!read_config_word(pci, pci_command_offset, &command) || !(command & pci_command_bus_master)) return;
  // Only bit 2 changes, so the bridge's other command settings survive: 0x0107 becomes 0x0103.
  command &= static_cast<uint16_t>(~pci_command_bus_master);
  if (pci->Pci.Write(pci, EfiPciIoWidthUint16, pci_command_offset, 1, &command) != EFI_SUCCESS)
    log_printf(MSG_ERROR "ERROR: Failed to disable PCI busmastering\n");
}

}  // namespace

void stop_pci_bus_mastering() {
  EFI_BOOT_SERVICES* services = boot_services();
  UINTN size = 0;
  EFI_STATUS status = services->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, nullptr);
  if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) return;
  if (status != EFI_BUFFER_TOO_SMALL) {
    log_printf(MSG_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
    return;
  }

  void* block;
  if (services->AllocatePool(EfiLoaderData, size, &block) != EFI_SUCCESS) {
    log_printf(MSG_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
    return;
  }
  auto* handles = static_cast<EFI_HANDLE*>(block);
  if (services->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, handles) != EFI_SUCCESS) {
    log_printf(MSG_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
    services->FreePool(block);
    return;
  }

  // Both passes walk this one list: the disconnections do not refresh it.
  const UINTN count = size / sizeof(EFI_HANDLE);
  for (UINTN i = 0; i < count; ++i) disconnect_if_off_bus_zero(handles[i]);
  // Runs after all the disconnections, because a driver may still need DMA through a bridge while
  // it stops its device.
  for (UINTN i = 0; i < count; ++i) stop_bridge_bus_mastering(handles[i]);
  services->FreePool(block);
}

}  // namespace stub
