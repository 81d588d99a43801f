// The fake's own model: the stub's tests are only as good as it is.
#include <cstring>

#include "efi/guids.h"
#include "stub_test.h"

namespace {

using fake::memory_region;
using fake::service;

// The calls go through the function pointers of the system table, as a loaded image would make
// them, so the tests cover the table's wiring as well as the model.
class FakeFirmware : public stub_test {
 protected:
  EFI_BOOT_SERVICES* services() { return firmware.system_table()->BootServices; }
};

TEST_F(FakeFirmware, PagesSplitAndMergeTheMapAndChangeItsKey) {
  // The higher region is given first on purpose: the map must keep the order it was given, not
  // sort by address.
  firmware.set_memory_map({{EfiConventionalMemory, 0x80000000, 0x100}, {EfiBootServicesData, 0x70000000, 0x10}});
  const uint64_t key = firmware.map_key();
  // This lies 0x10 pages into the free region, so taking 0x10 pages leaves 0x10 before them and
  // 0x100 - 0x20 = 0xE0 after.
  EFI_PHYSICAL_ADDRESS address = 0x80010000;
  ASSERT_EQ(EFI_SUCCESS, services()->AllocatePages(AllocateAddress, EfiLoaderData, 0x10, &address));
  EXPECT_NE(key, firmware.map_key());
  EXPECT_EQ((std::vector<memory_region>{{EfiConventionalMemory, 0x80000000, 0x10},
                                        {EfiLoaderData, 0x80010000, 0x10},
                                        {EfiConventionalMemory, 0x80020000, 0xE0},
                                        {EfiBootServicesData, 0x70000000, 0x10}}),
            firmware.memory_map());

  // address still holds 0x80010000, the start of the pages just taken.
  EXPECT_EQ(EFI_NOT_FOUND, services()->AllocatePages(AllocateAddress, EfiLoaderData, 1, &address)) << "taken";
  // Only 0xF pages are free from here to 0x80010000, and 0x20 are asked for. A free first page is
  // not enough.
  address = 0x80001000;
  EXPECT_EQ(EFI_NOT_FOUND, services()->AllocatePages(AllocateAddress, EfiLoaderData, 0x20, &address))
      << "runs into the taken pages";

  // Part of an allocation may be given back; the rest stays.
  ASSERT_EQ(EFI_SUCCESS, services()->FreePages(0x80018000, 8));
  // The allocation ran up to 0x80020000, so freeing 8 pages at 0x80018000 cuts off its upper half
  // and leaves a single piece.
  ASSERT_EQ(1u, firmware.outstanding_pages().size());
  EXPECT_EQ(8u, firmware.outstanding_pages()[0].pages);
  ASSERT_EQ(EFI_SUCCESS, services()->FreePages(0x80010000, 8));
  EXPECT_TRUE(firmware.nothing_allocated());
  // The free pieces on both sides have merged with the returned pages into the one region there
  // was at first, still ahead of the lower one.
  EXPECT_EQ((std::vector<memory_region>{{EfiConventionalMemory, 0x80000000, 0x100},
                                        {EfiBootServicesData, 0x70000000, 0x10}}),
            firmware.memory_map());
}

TEST_F(FakeFirmware, HighestFitsBelowALimit) {
  // The regions end at 0x40100000 and 0x90100000. Two pages taken from the top of each start
  // 0x2000 below that, at 0x400FE000 and 0x900FE000.
  firmware.set_memory_map({{EfiConventionalMemory, 0x40000000, 0x100}, {EfiConventionalMemory, 0x90000000, 0x100}});
  EFI_PHYSICAL_ADDRESS address = 0x7FFFFFFF;
  ASSERT_EQ(EFI_SUCCESS, services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, 2, &address));
  EXPECT_EQ(0x400FE000u, address);
  // address still holds the first result, which AllocateAnyPages must not take for a limit.
  ASSERT_EQ(EFI_SUCCESS, services()->AllocatePages(AllocateAnyPages, EfiLoaderData, 2, &address));
  EXPECT_EQ(0x900FE000u, address);
  // The limit is the byte just below the lowest region, so not even one page fits.
  address = 0x3FFFFFFF;
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, 1, &address));
}

TEST_F(FakeFirmware, DoubleAndWildFreesAreProblems) {
  EFI_PHYSICAL_ADDRESS address = 0;
  ASSERT_EQ(EFI_SUCCESS, services()->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &address));
  EXPECT_EQ(EFI_SUCCESS, services()->FreePages(address, 1));
  // The first call removed the record of these pages, so the second finds nothing that covers
  // them.
  EXPECT_EQ(EFI_NOT_FOUND, services()->FreePages(address, 1));
  void* block;
  ASSERT_EQ(EFI_SUCCESS, services()->AllocatePool(EfiLoaderData, 10, &block));
  EXPECT_EQ(EFI_SUCCESS, services()->FreePool(block));
  // The stale pointer is only looked up as a key and never followed, so passing it again is
  // harmless to the test itself.
  EXPECT_EQ(EFI_INVALID_PARAMETER, services()->FreePool(block));
  // One problem comes from the second FreePages and one from the second FreePool. The frees that
  // succeeded add none.
  EXPECT_EQ(2u, firmware.take_problems().size());
}

TEST_F(FakeFirmware, PoolTakesPagesOfTheMap) {
  const auto before = firmware.memory_map();
  void* block;
  // One byte more than a page takes two pages. The fixture's map is 0x10000 free pages at
  // 0x40000000, ending at 0x50000000, so the block's pages start at 0x4FFFE000 and 0xFFFE pages
  // stay free.
  ASSERT_EQ(EFI_SUCCESS, services()->AllocatePool(EfiACPIReclaimMemory, 0x1001, &block));
  EXPECT_EQ((std::vector<memory_region>{{EfiConventionalMemory, 0x40000000, 0xFFFE},
                                        {EfiACPIReclaimMemory, 0x4FFFE000, 2}}),
            firmware.memory_map());
  ASSERT_EQ(1u, firmware.outstanding_pool().size());
  // The record keeps the size asked for, not the size rounded up to pages.
  EXPECT_EQ(0x1001u, firmware.outstanding_pool()[0].size);
  EXPECT_EQ(EFI_SUCCESS, services()->FreePool(block));
  // Only the regions are compared: the map's key does not return to its old value along with them.
  EXPECT_EQ(before, firmware.memory_map());
}

TEST_F(FakeFirmware, FreeingAnInstalledRecordIsAProblem) {
  void* block;
  ASSERT_EQ(EFI_SUCCESS, services()->AllocatePool(EfiLoaderData, 16, &block));
  ASSERT_EQ(EFI_SUCCESS, services()->InstallConfigurationTable(&MEMRESERVE_LIST_GUID, block));
  EXPECT_EQ(block, firmware.table(MEMRESERVE_LIST_GUID));
  EXPECT_EQ(1u, firmware.system_table()->NumberOfTableEntries);
  // The free goes through although the table still points to the block; the count of problems
  // below is what shows the mistake.
  EXPECT_EQ(EFI_SUCCESS, services()->FreePool(block));
  EXPECT_EQ(1u, firmware.take_problems().size());
  // A null table removes the entry for the GUID, so a second removal finds none.
  EXPECT_EQ(EFI_SUCCESS, services()->InstallConfigurationTable(&MEMRESERVE_LIST_GUID, nullptr));
  EXPECT_EQ(EFI_NOT_FOUND, services()->InstallConfigurationTable(&MEMRESERVE_LIST_GUID, nullptr));
  EXPECT_EQ(0u, firmware.system_table()->NumberOfTableEntries);
}

TEST_F(FakeFirmware, MemoryMapProbeAndFill) {
  UINTN size = 0, key = 0, descriptor_size = 0;
  uint32_t version = 0;
  // One region at a stride of 48 bytes needs 48. The stride and the version must arrive although
  // the call reports a buffer too small.
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, services()->GetMemoryMap(&size, nullptr, &key, &descriptor_size, &version));
  EXPECT_EQ(48u, size);
  EXPECT_EQ(48u, descriptor_size);
  EXPECT_EQ(1u, version);
  std::vector<uint8_t> buffer(size);
  // The size from the probe is enough because nothing changed the map in between: the vector's
  // memory comes from the host and not from the fake firmware.
  ASSERT_EQ(EFI_SUCCESS, services()->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data()), &key,
                                                  &descriptor_size, &version));
  EXPECT_EQ(firmware.map_key(), key);
  EFI_MEMORY_DESCRIPTOR d;
  // The descriptor is copied out because a byte buffer promises no alignment for the structure.
  std::memcpy(&d, buffer.data(), sizeof d);
  EXPECT_EQ(EfiConventionalMemory, d.Type);
  EXPECT_EQ(0x40000000u, d.PhysicalStart);
  EXPECT_EQ(0x10000u, d.NumberOfPages);
}

TEST_F(FakeFirmware, HandlesProtocolsAndInjectedFailures) {
  // These stand in for protocol interfaces. Only their addresses are compared, so they need no
  // values.
  int gop_a, gop_b, tag;
  const EFI_HANDLE a = firmware.add_handle();
  const EFI_HANDLE b = firmware.add_handle();
  firmware.add_protocol(a, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop_a);
  firmware.add_protocol(b, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop_b);
  firmware.add_protocol(b, EFI_CONSOLE_OUT_DEVICE_GUID, &tag);

  UINTN size = 0;
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL,
            services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, nullptr));
  EXPECT_EQ(2 * sizeof(EFI_HANDLE), size);
  EFI_HANDLE found[2];
  ASSERT_EQ(EFI_SUCCESS,
            services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, found));
  // Handles come back in the order in which they got the protocol.
  EXPECT_EQ(a, found[0]);
  EXPECT_EQ(b, found[1]);

  void* interface = nullptr;
  // Handle a exists but carries only the graphics protocol, which is unsupported rather than an
  // invalid handle.
  EXPECT_EQ(EFI_UNSUPPORTED, services()->HandleProtocol(a, &EFI_CONSOLE_OUT_DEVICE_GUID, &interface));
  EXPECT_EQ(EFI_SUCCESS, services()->HandleProtocol(b, &EFI_CONSOLE_OUT_DEVICE_GUID, &interface));
  EXPECT_EQ(&tag, interface);
  EXPECT_EQ(EFI_SUCCESS, services()->LocateProtocol(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &interface));
  // With two handles to choose from, the interface added first is the one returned.
  EXPECT_EQ(&gop_a, interface);
  EXPECT_EQ(EFI_SUCCESS, services()->HandleProtocol(firmware.image_handle(), &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                    &interface));
  EXPECT_EQ(&firmware.loaded_image(), interface);

  // The number counts every call since the firmware was made, not from here. The LocateProtocol
  // above was the first, so the next one succeeds and the one after it fails.
  firmware.fail_call(service::LocateProtocol, 3, EFI_DEVICE_ERROR);
  EXPECT_EQ(EFI_SUCCESS, services()->LocateProtocol(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &interface));
  EXPECT_EQ(EFI_DEVICE_ERROR, services()->LocateProtocol(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &interface));
  // The failed call is counted like the others.
  EXPECT_EQ(3u, firmware.call_count(service::LocateProtocol));
}

TEST_F(FakeFirmware, Variables) {
  EFI_RUNTIME_SERVICES* runtime = firmware.system_table()->RuntimeServices;
  firmware.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1, 2});
  uint8_t data[2] = {};
  // One byte is too little for the two stored. The refused call raises size to 2, and the next
  // call relies on that.
  UINTN size = 1;
  uint32_t attributes = 0;
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, runtime->GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, &attributes, &size, data));
  EXPECT_EQ(2u, size);
  EXPECT_EQ(EFI_SUCCESS, runtime->GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, &attributes, &size, data));
  EXPECT_EQ(2, data[1]);
  EXPECT_EQ(EFI_VARIABLE_BOOTSERVICE_ACCESS, attributes);
  // The same name under another vendor GUID is another variable.
  EXPECT_EQ(EFI_NOT_FOUND, runtime->GetVariable(u"SecureBoot", &MOK_VARIABLE_GUID, nullptr, &size, data));
  // No attributes and no data delete the variable; doing it again below finds nothing to delete.
  EXPECT_EQ(EFI_SUCCESS, runtime->SetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr));
  EXPECT_EQ(nullptr, firmware.find_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE));
  EXPECT_EQ(EFI_NOT_FOUND, runtime->SetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr));
}

}  // namespace
