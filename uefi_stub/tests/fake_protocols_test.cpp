// The fake's PCI functions, memory attributes, controllers and processor:
// what they refuse, as the firmware would.
#include <cstdint>
#include <vector>

#include "efi/guids.h"
#include "fake_memory_attributes.h"
#include "fake_pci.h"
#include "processor_registers.h"
#include "stub_test.h"

namespace {

using fake::service;

class FakeProtocols : public stub_test {};

TEST_F(FakeProtocols, PciConfigurationAccess) {
  // The first four numbers are segment, bus, device and function, as GetLocation gives them back
  // below; 0x0604 is the class word read next.
  fake::pci_function function(firmware, {0, 3, 1, 2}, 0x0604, 0x0407);
  EFI_PCI_IO_PROTOCOL* pci = function.protocol();

  uint32_t word = 0;
  ASSERT_EQ(EFI_SUCCESS, pci->Pci.Read(pci, EfiPciIoWidthUint32, 0x08, 1, &word));
  EXPECT_EQ(0x06040000u, word) << "the class word is the upper half of the dword at 0x08";
  uint16_t command = 0x0003;
  ASSERT_EQ(EFI_SUCCESS, pci->Pci.Write(pci, EfiPciIoWidthUint16, 0x04, 1, &command));
  EXPECT_EQ(0x0003, function.config_word(0x04));

  struct refused_access {
    EFI_PCI_IO_PROTOCOL_WIDTH width;
    uint32_t offset;
    UINTN count;
    bool buffer;
    EFI_STATUS status;
  };
  // A bad width or a null buffer is an invalid parameter, while a place that cannot be reached is
  // unsupported. Offset 0x05 is not aligned to 16 bits, two words at 0xFE would end at 0x102, past
  // the 0x100 bytes of configuration space, and 0x100 is the first byte outside it.
  const refused_access cases[] = {
      {3, 0, 1, true, EFI_INVALID_PARAMETER},  // 64-bit items are no configuration access here
      {EfiPciIoWidthUint16, 0, 1, false, EFI_INVALID_PARAMETER},
      {EfiPciIoWidthUint16, 0x05, 1, true, EFI_UNSUPPORTED},
      {EfiPciIoWidthUint16, 0xFE, 2, true, EFI_UNSUPPORTED},
      {EfiPciIoWidthUint8, 0x100, 1, true, EFI_UNSUPPORTED},
  };
  for (const refused_access& c : cases) {
    // Eight bytes hold the largest access in the table, a single 64-bit item.
    uint8_t buffer[8] = {};
    EXPECT_EQ(c.status, pci->Pci.Read(pci, c.width, c.offset, c.count, c.buffer ? buffer : nullptr)) << c.offset;
    EXPECT_EQ(c.status, pci->Pci.Write(pci, c.width, c.offset, c.count, c.buffer ? buffer : nullptr)) << c.offset;
  }
  // The 64-bit write at offset 0 would have covered offset 0x04 and cleared the command word.
  EXPECT_EQ(0x0003, function.config_word(0x04)) << "refused writes change nothing";

  UINTN segment, bus, device, number;
  ASSERT_EQ(EFI_SUCCESS, pci->GetLocation(pci, &segment, &bus, &device, &number));
  EXPECT_EQ((std::vector<UINTN>{0, 3, 1, 2}), (std::vector<UINTN>{segment, bus, device, number}));
  // The successful GetLocation above was the first call, so the failure falls on the next.
  firmware.fail_call(service::PciGetLocation, 2, EFI_DEVICE_ERROR);
  EXPECT_EQ(EFI_DEVICE_ERROR, pci->GetLocation(pci, &segment, &bus, &device, &number));
}

TEST_F(FakeProtocols, MemoryAttributesOverKnownPages) {
  fake::memory_attributes attributes(firmware);
  void* interface = nullptr;
  ASSERT_EQ(EFI_SUCCESS, firmware.system_table()->BootServices->LocateProtocol(&EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID,
                                                                               nullptr, &interface));
  auto* protocol = static_cast<EFI_MEMORY_ATTRIBUTE_PROTOCOL*>(interface);
  // Maps 0x80000000 to 0x80003FFF. attributes_at shows the whole word with the 0x8, while
  // GetMemoryAttributes leaves that bit out.
  attributes.map_pages(0x80000000, 4, EFI_MEMORY_XP | 0x8 /* a cacheability bit, never reported */);

  uint64_t word = 0;
  ASSERT_EQ(EFI_SUCCESS, protocol->GetMemoryAttributes(protocol, 0x80000000, 0x4000, &word));
  EXPECT_EQ(EFI_MEMORY_XP, word);
  // Setting adds to what a page has already, and only within the range: the last byte of the page
  // at 0x80001000 shows both bits, the next page just the old one.
  ASSERT_EQ(EFI_SUCCESS, protocol->SetMemoryAttributes(protocol, 0x80001000, 0x1000, EFI_MEMORY_RO));
  EXPECT_EQ(EFI_MEMORY_XP | EFI_MEMORY_RO | 0x8, attributes.attributes_at(0x80001FFF));
  EXPECT_EQ(EFI_MEMORY_XP | 0x8, attributes.attributes_at(0x80002000));
  // The range covers the read-only page and the one before it. Only the named bit goes, so the
  // second page keeps EFI_MEMORY_RO.
  ASSERT_EQ(EFI_SUCCESS, protocol->ClearMemoryAttributes(protocol, 0x80000000, 0x2000, EFI_MEMORY_XP));
  EXPECT_EQ(EFI_MEMORY_RO | 0x8, attributes.attributes_at(0x80001000));

  constexpr EFI_STATUS no_mapping = 0x80000017;
  // The first page now has neither attribute, the second is read-only and the last two are XP, so
  // no single answer fits the range.
  EXPECT_EQ(no_mapping, protocol->GetMemoryAttributes(protocol, 0x80000000, 0x4000, &word)) << "pages differ";
  EXPECT_EQ(no_mapping, protocol->GetMemoryAttributes(protocol, 0x80003000, 0x2000, &word)) << "not all mapped";
  // The first page of this range is mapped and the second is not. The whole range has to be
  // checked before any page changes, as the next line shows.
  EXPECT_EQ(no_mapping, protocol->SetMemoryAttributes(protocol, 0x80003000, 0x2000, EFI_MEMORY_RO));
  EXPECT_EQ(EFI_MEMORY_XP | 0x8, attributes.attributes_at(0x80003000)) << "a refused change changes nothing";
  // A start off a page boundary, a size that is not whole pages, a size of 0 and a bit that is no
  // access attribute are refused in turn.
  EXPECT_EQ(EFI_INVALID_PARAMETER, protocol->GetMemoryAttributes(protocol, 0x80000800, 0x1000, &word));
  EXPECT_EQ(EFI_INVALID_PARAMETER, protocol->SetMemoryAttributes(protocol, 0x80000000, 0x800, EFI_MEMORY_RO));
  EXPECT_EQ(EFI_INVALID_PARAMETER, protocol->SetMemoryAttributes(protocol, 0x80000000, 0, EFI_MEMORY_RO));
  EXPECT_EQ(EFI_INVALID_PARAMETER, protocol->SetMemoryAttributes(protocol, 0x80000000, 0x1000, 0x8));
}

TEST_F(FakeProtocols, DisconnectControllerChecksItsHandles) {
  const EFI_HANDLE controller = firmware.add_handle();
  EFI_BOOT_SERVICES* services = firmware.system_table()->BootServices;
  EXPECT_EQ(EFI_SUCCESS, services->DisconnectController(controller, nullptr, nullptr));
  int not_a_handle;
  // The address of a local variable was never added as a handle. It is tried as the controller and
  // then as the driver, so both arguments must be checked.
  EXPECT_EQ(EFI_INVALID_PARAMETER, services->DisconnectController(&not_a_handle, nullptr, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, services->DisconnectController(controller, &not_a_handle, nullptr));
  EXPECT_EQ(3u, firmware.call_count(service::DisconnectController));
}

TEST_F(FakeProtocols, HsctlrIsReadableInHypervisorModeOnly) {
  // The low five bits of the CPSR give the processor mode: 0x1a here is hypervisor mode, 0x13
  // further down is supervisor mode.
  firmware.processor().cpsr = 0x600001da;
  firmware.processor().hsctlr = 0x30c5187d;
  EXPECT_EQ(0x30c5187du, stub::read_hsctlr().value);
  EXPECT_THAT(firmware.problems(), ::testing::IsEmpty());
  firmware.processor().cpsr = 0x600001d3;
  // The value read does not matter here; the read itself must be reported.
  stub::read_hsctlr();
  EXPECT_EQ(1u, firmware.take_problems().size());
}

}  // namespace
