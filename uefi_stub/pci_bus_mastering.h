// Stopping PCI bus-master DMA before the kernel takes over memory
// ("efi=disable_early_pci_dma").
#pragma once

namespace stub {

// Disconnects the drivers of every PCI function off bus 0 that is not a
// VGA-compatible controller, then clears Bus Master Enable in every
// PCI-to-PCI bridge. Reports its failures and returns nothing: the boot goes
// on whatever happens.
void stop_pci_bus_mastering();

}  // namespace stub
