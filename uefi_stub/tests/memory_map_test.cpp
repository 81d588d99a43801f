#include <cstring>
#include <vector>

#include "efi/guids.h"
#include "memory_map.h"
#include "stub_test.h"

namespace {

using fake::memory_region;
using fake::service;

constexpr uint64_t MiB = 0x100000;

class MemoryMap : public stub_test {
 protected:
  // Ten descriptors of 48 bytes make the 480-byte probe of the tests.
  void set_ten_descriptors() {
    // Each range has 0x100 pages of 4 KiB, exactly the 1 MiB step, so the ranges touch without
    // overlapping. Neighbours differ in type, which keeps them separate descriptors.
    std::vector<memory_region> map;
    for (uint64_t i = 0; i < 10; ++i) map.push_back({i % 2 ? EfiBootServicesData : EfiConventionalMemory, 0x40000000 + i * MiB, 0x100});
    firmware.set_memory_map(map);
  }
};

// Steps by the record's stride and not by the size of the structure, since firmware may use larger
// descriptors than the structure declares. Only the known leading part of each one is copied.
std::vector<memory_region> descriptors_of(stub::memory_map_record* record) {
  std::vector<memory_region> result;
  for (uint32_t i = 0; i < stub::memory_map_descriptor_count(record); ++i) {
    EFI_MEMORY_DESCRIPTOR d;
    std::memcpy(&d, stub::memory_map_descriptors(record) + i * record->descriptor_stride, sizeof d);
    result.push_back({d.Type, d.PhysicalStart, d.NumberOfPages, d.Attribute});
  }
  return result;
}

// The capacity leaves room for the map to grow between probe and fill: 480 probed bytes plus 32
// spare descriptors of 48 bytes give 2016. The pool request adds the 24-byte record header, giving
// 2040.
TEST_F(MemoryMap, FetchSizesTheRecordFromTheProbe) {
  set_ten_descriptors();
  stub::memory_map_record* record = nullptr;
  ASSERT_EQ(EFI_SUCCESS, stub::fetch_memory_map(&record, false));
  ASSERT_NE(nullptr, record);

  const std::vector<fake::call> pools = firmware.calls_of(service::AllocatePool);
  ASSERT_EQ(1u, pools.size());
  EXPECT_EQ((std::vector<uint64_t>{EfiLoaderData, 2040}), pools[0].arguments);
  EXPECT_EQ(2016u, record->capacity);
  EXPECT_EQ(48u, record->descriptor_stride);
  EXPECT_EQ(1u, record->descriptor_layout_version);
  // The keys agree only if nothing changed the map after the fill, and ExitBootServices needs a
  // current key.
  EXPECT_EQ(firmware.map_key(), record->exit_key);
  EXPECT_LE(record->descriptor_bytes, record->capacity);
  EXPECT_EQ(0xA5A5A5A5u, record->reserved) << "the reserved word keeps what the pool held";
  // The record's own pool pages are in the map it holds.
  EXPECT_EQ(firmware.memory_map(), descriptors_of(record));
  // The record's own allocation splits a free range, so the fill returns one descriptor more than
  // the probe counted: 11 instead of 10.
  EXPECT_EQ(480u + 48u, record->descriptor_bytes);
  EXPECT_EQ(nullptr, firmware.table(EXIT_MEMORY_MAP_GUID));

  // After a successful fetch the record belongs to the caller.
  firmware.system_table()->BootServices->FreePool(record);
}

// Installing a table can itself change the memory map, so it has to come before the second
// GetMemoryMap; the other way round, the map and key in the record could be stale. The record also
// comes from ACPI reclaim memory here, not loader data, because the table refers to it.
TEST_F(MemoryMap, FetchWithInstallMakesTheExitTimeTableBeforeTheFill) {
  stub::memory_map_record* record = nullptr;
  ASSERT_EQ(EFI_SUCCESS, stub::fetch_memory_map(&record, true));
  EXPECT_EQ(record, firmware.table(EXIT_MEMORY_MAP_GUID));
  EXPECT_EQ(EfiACPIReclaimMemory, firmware.calls_of(service::AllocatePool)[0].arguments[0]);
  std::vector<service> order;
  for (const fake::call& c : firmware.calls()) order.push_back(c.which);
  EXPECT_THAT(order, ::testing::ElementsAre(service::GetMemoryMap, service::AllocatePool,
                                            service::InstallConfigurationTable, service::GetMemoryMap));
}

// For GetMemoryMap, nth 1 is the size probe and nth 2 the fill. A probe that gives any of the odd
// answers listed becomes EFI_LOAD_ERROR, even when the answer was success, while later failures
// keep their own status.
struct fetch_failure {
  service which;
  unsigned nth;
  EFI_STATUS injected;
  EFI_STATUS expected;
};

TEST_F(MemoryMap, FetchFailuresLeaveNothingBehind) {
  const fetch_failure cases[] = {
      {service::GetMemoryMap, 1, EFI_SUCCESS, EFI_LOAD_ERROR},
      {service::GetMemoryMap, 1, EFI_INVALID_PARAMETER, EFI_LOAD_ERROR},
      {service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {service::GetMemoryMap, 2, EFI_BUFFER_TOO_SMALL, EFI_BUFFER_TOO_SMALL},
      {service::GetMemoryMap, 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
  };
  for (bool install : {false, true}) {
    for (const fetch_failure& c : cases) {
      // Without install this service isn't called, so the injected failure would not happen.
      if (c.which == service::InstallConfigurationTable && !install) continue;
      renew_firmware();
      firmware.fail_call(c.which, c.nth, c.injected);
      // A marker that is compared but not dereferenced; it shows that a failed fetch doesn't write
      // the output pointer.
      auto* const untouched = reinterpret_cast<stub::memory_map_record*>(0x1234);
      stub::memory_map_record* record = untouched;
      EXPECT_EQ(c.expected, stub::fetch_memory_map(&record, install))
          << fake::service_name(c.which) << " " << c.nth << " install " << install;
      EXPECT_EQ(untouched, record);
      EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
      // When the fill fails after an installation, the table must be withdrawn as well, or it
      // would point to freed pool.
      EXPECT_THAT(firmware.tables(), ::testing::IsEmpty());
    }
  }
}

// The second InstallConfigurationTable call is the withdrawal that follows the failed fill. The
// two injected statuses differ, so the result shows which of them was returned.
TEST_F(MemoryMap, AFailedFillReportsItsOwnStatusNotTheWithdrawals) {
  firmware.fail_call(service::GetMemoryMap, 2, EFI_BUFFER_TOO_SMALL);
  firmware.fail_call(service::InstallConfigurationTable, 2, EFI_DEVICE_ERROR);
  stub::memory_map_record* record = nullptr;
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, stub::fetch_memory_map(&record, true));
  EXPECT_EQ(nullptr, record);
  EXPECT_TRUE(firmware.nothing_allocated());
  // The refused withdrawal left the table behind its freed record.
  EXPECT_EQ(1u, firmware.take_problems().size());
}

TEST_F(MemoryMap, ADescriptorSizeBelowTheStructureReadsAsAnEmptyMap) {
  const struct {
    uint32_t stride;
    uint32_t count;
  } cases[] = {{0, 0}, {1, 0}, {24, 0}, {39, 0}, {40, 12}, {48, 10}, {56, 8}};
  for (const auto& c : cases) {
    stub::memory_map_record record{480, c.stride, 1, 0, 480, 0};
    EXPECT_EQ(c.count, stub::memory_map_descriptor_count(&record)) << c.stride;
  }
}

// The last two fields are what AllocatePages must receive. The limit is the last byte of a whole
// page: 0x1FFFF800 lies inside a page, so that page is excluded and 0x1FFFEFFF is passed.
// 0xFFFFFFFF already ends a page and stays.
struct pages_below_case {
  uint32_t size;
  uint32_t highest;
  uint64_t pages;
  uint64_t limit_given;
};

TEST_F(MemoryMap, AllocPagesBelowRoundsSizeAndLimit) {
  firmware.set_memory_map({{EfiConventionalMemory, 0x10000000, 0x80000}});  // 2 GiB from 256 MiB
  // For the size 0xFFFFF001, adding 0xFFF in 32 bits would wrap to 0 pages; the right count is
  // 0x100000.
  const pages_below_case cases[] = {
      {1, 0xFFFFFFFF, 1, 0xFFFFFFFF},
      {0x1001, 0xFFFFFFFF, 2, 0xFFFFFFFF},
      {0x200000, 0x20000000, 0x200, 0x1FFFFFFF},
      {0x1000, 0x1FFFF800, 1, 0x1FFFEFFF},
      // Rounding a size this close to 4 GiB must not wrap to a small count.
      {0xFFFFF001, 0xFFFFFFFF, 0x100000, 0xFFFFFFFF},
  };
  for (const pages_below_case& c : cases) {
    renew_firmware();
    firmware.set_memory_map({{EfiConventionalMemory, 0x10000000, 0x80000}});
    uint32_t address = 0;
    const EFI_STATUS status = stub::alloc_pages_below(c.size, &address, c.highest);
    const std::vector<fake::call> calls = firmware.calls_of(service::AllocatePages);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ((std::vector<uint64_t>{AllocateMaxAddress, EfiLoaderData, c.pages, c.limit_given}), calls[0].arguments)
        << c.size;
    // The map has only 0x80000 free pages, so the 4 GiB request reaches the firmware with the
    // right count and is then refused.
    if (c.pages > 0x80000) {
      EXPECT_EQ(EFI_OUT_OF_RESOURCES, status);
      continue;
    }
    ASSERT_EQ(EFI_SUCCESS, status);
    // The limit applies to the last byte of the block, not to its start.
    EXPECT_LE(address + (c.pages << 12) - 1, c.limit_given);
    ASSERT_EQ(1u, firmware.outstanding_pages().size());
    EXPECT_EQ(address, firmware.outstanding_pages()[0].start);
    EXPECT_EQ(EfiLoaderData, firmware.outstanding_pages()[0].type);
  }
}

TEST_F(MemoryMap, AllocPagesBelowLeavesTheAddressOnFailure) {
  // A marker value that must survive the failed call.
  uint32_t address = 0x5555;
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, stub::alloc_pages_below(0x1000, &address, 0x3FFFFFFF));  // RAM starts above
  EXPECT_EQ(0x5555u, address);
  EXPECT_TRUE(firmware.nothing_allocated());
}

// A size of 0 makes no firmware call at all. Afterwards a three-page block is freed in two parts:
// 0x1000 is one page, and 0x1001 rounds up to two, which together cover the block exactly.
TEST_F(MemoryMap, ReleasePagesFreesWholePages) {
  stub::release_pages(0, 0x40000000);
  EXPECT_EQ(0u, firmware.calls().size());

  uint32_t address;
  ASSERT_EQ(EFI_SUCCESS, stub::alloc_pages_below(0x3000, &address, 0xFFFFFFFF));
  stub::release_pages(0x1000, address);
  stub::release_pages(0x1001, address + 0x1000);
  const std::vector<fake::call> frees = firmware.calls_of(service::FreePages);
  ASSERT_EQ(2u, frees.size());
  EXPECT_EQ((std::vector<uint64_t>{address, 1}), frees[0].arguments);
  EXPECT_EQ((std::vector<uint64_t>{address + 0x1000ull, 2}), frees[1].arguments);
  EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
  // The map is one single free range again, so no page was lost or freed twice.
  EXPECT_EQ((std::vector<memory_region>{{EfiConventionalMemory, 0x40000000, 0x10000}}), firmware.memory_map());
}

// On failure the address field is unused: the test then expects the output variable to keep its
// marker.
struct first_fit_case {
  const char* what;
  std::vector<memory_region> map;
  uint32_t size;
  uint32_t alignment;
  uint32_t lowest;
  EFI_STATUS status;
  uint32_t address;
};

// A stretch of free memory, high above the others, where the fake takes the
// working map's pool from.
const memory_region pool_room{EfiConventionalMemory, 0xF0000000, 0x10};

TEST_F(MemoryMap, FirstFitTableOfCases) {
  // Hot-pluggable memory may be removed while the system runs, so it is left out even where it
  // would fit.
  const uint64_t hot = EFI_MEMORY_HOT_PLUGGABLE;
  // Two rows traced: with 2 MiB alignment, 0x80100000 rounds up to 0x80200000, and 1 MiB from
  // there ends at 0x80300000, past the stretch's end at 0x80280000, so the next stretch is taken.
  // A 2 MiB block at 0xFFE00000 ends exactly at 0x100000000, which is allowed, as its last byte is
  // still below 4 GiB.
  const first_fit_case cases[] = {
      {"alignment rounds the start up within its descriptor",
       {{EfiConventionalMemory, 0x80001000, 0x1000}}, 0x100000, 0x200000, 0, EFI_SUCCESS, 0x80200000},
      {"an alignment of 0 counts as 4 KiB",
       {{EfiConventionalMemory, 0x40000000, 0x100}, pool_room}, 0x1000, 0, 0x40001800, EFI_SUCCESS, 0x40002000},
      {"an alignment of 0x800 counts as 4 KiB",
       {{EfiConventionalMemory, 0x40000000, 0x100}, pool_room}, 0x1000, 0x800, 0x40001800, EFI_SUCCESS, 0x40002000},
      {"the lowest address moves the start up, then the alignment",
       {{EfiConventionalMemory, 0x80000000, 0x10000}, pool_room}, 0x200000, 0x200000, 0x80123456, EFI_SUCCESS,
       0x80200000},
      {"first in the firmware's order, not lowest",
       {{EfiConventionalMemory, 0x90000000, 0x1000}, {EfiConventionalMemory, 0x80000000, 0x1000}, pool_room},
       0x100000, 0x1000, 0, EFI_SUCCESS, 0x90000000},
      {"other kinds and short stretches are passed over",
       {{EfiBootServicesData, 0x80000000, 0x1000}, {EfiConventionalMemory, 0x81000000, 0xFF},
        {EfiConventionalMemory, 0x82000000, 0x100}, pool_room},
       0x100000, 0x1000, 0, EFI_SUCCESS, 0x82000000},
      {"a stretch the aligned range overruns is passed over",
       {{EfiConventionalMemory, 0x80100000, 0x180}, {EfiConventionalMemory, 0x84000000, 0x200}, pool_room},
       0x100000, 0x200000, 0, EFI_SUCCESS, 0x84000000},
      {"hot-pluggable memory is passed over even when it is the only fit",
       {{EfiConventionalMemory, 0x80000000, 0x10, 0}, {EfiConventionalMemory, 0x90000000, 0x10000, hot}}, 0x100000,
       0x1000, 0, EFI_NOT_FOUND, 0},
      {"a start at 0 stays at 0",
       {{EfiConventionalMemory, 0, 0x1000}, pool_room}, 0x1000, 0x200000, 0, EFI_SUCCESS, 0},
      {"memory at 4 GiB cannot be handed back",
       {{EfiConventionalMemory, 0x100000000ull, 0x10000}, pool_room}, 0x100000, 0x1000, 0, EFI_NOT_FOUND, 0},
      {"nor a range that would end above 4 GiB",
       {{EfiConventionalMemory, 0xFFF00000, 0x400}, pool_room}, 0x200000, 0x1000, 0, EFI_NOT_FOUND, 0},
      {"a range that ends at 4 GiB is fine",
       {{EfiConventionalMemory, 0xFFE00000, 0x400}, pool_room}, 0x200000, 0x1000, 0, EFI_SUCCESS, 0xFFE00000},
      {"a stretch that reaches beyond 4 GiB still serves below it",
       {{EfiConventionalMemory, 0xFF000000, 0x200000}, pool_room}, 0x100000, 0x1000, 0, EFI_SUCCESS, 0xFF000000},
      // The only free page goes to the working map's own pool, so the filled
      // map holds no free memory at all.
      {"no free memory in the map",
       {{EfiBootServicesData, 0x80000000, 0x1000}, {EfiConventionalMemory, 0x90000000, 1}}, 0x1000, 0x1000, 0,
       EFI_NOT_FOUND, 0},
  };
  for (const first_fit_case& c : cases) {
    renew_firmware();
    firmware.set_memory_map(c.map);
    uint32_t address = 0x5555;
    EXPECT_EQ(c.status, stub::allocate_first_fit(c.size, c.alignment, &address, c.lowest)) << c.what;
    // The working copy of the map must be freed on success and on failure alike.
    EXPECT_THAT(firmware.outstanding_pool(), ::testing::IsEmpty()) << c.what;
    if (c.status != EFI_SUCCESS) {
      EXPECT_EQ(0x5555u, address) << c.what;
      EXPECT_THAT(firmware.outstanding_pages(), ::testing::IsEmpty()) << c.what;
      continue;
    }
    EXPECT_EQ(c.address, address) << c.what;
    const std::vector<fake::call> allocations = firmware.calls_of(service::AllocatePages);
    // Stretches that don't fit are ruled out from the map alone; the firmware is asked just once,
    // for the chosen one.
    ASSERT_EQ(1u, allocations.size()) << c.what;
    // AllocateAddress claims exactly the computed start, so the firmware cannot move the block
    // elsewhere.
    EXPECT_EQ((std::vector<uint64_t>{AllocateAddress, EfiLoaderData, (c.size + 0xFFFull) >> 12, c.address}),
              allocations[0].arguments)
        << c.what;
  }
}

// The map may name a stretch as free and the firmware still refuse it, so a refusal leads to the
// next candidate and not to an error.
TEST_F(MemoryMap, FirstFitMovesOnWhenTheFirmwareRefusesAStretch) {
  firmware.set_memory_map({{EfiConventionalMemory, 0x80000000, 0x1000}, {EfiConventionalMemory, 0x90000000, 0x1000},
                           pool_room});
  firmware.fail_call(service::AllocatePages, 1, EFI_NOT_FOUND);
  uint32_t address = 0;
  ASSERT_EQ(EFI_SUCCESS, stub::allocate_first_fit(0x100000, 0x1000, &address, 0));
  EXPECT_EQ(0x90000000u, address);
  EXPECT_EQ(2u, firmware.call_count(service::AllocatePages));

  renew_firmware();
  // Only one candidate remains, as pool_room's 64 KiB are too small for 1 MiB. Running out of
  // candidates is reported as EFI_NOT_FOUND whatever the refusal said.
  firmware.set_memory_map({{EfiConventionalMemory, 0x80000000, 0x1000}, pool_room});
  firmware.fail_call(service::AllocatePages, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(EFI_NOT_FOUND, stub::allocate_first_fit(0x100000, 0x1000, &address, 0))
      << "not the status of the last refusal";
}

// Descriptors shorter than the structure would be read across each other
// and past the map; such a map holds nothing to allocate from. The firmware
// writes what fits of each descriptor at that stride.
TEST_F(MemoryMap, FirstFitOverDescriptorsShorterThanTheStructureFindsNothing) {
  for (uint32_t stride : {0u, 1u, 8u, 24u, 32u, 39u, 40u}) {
    renew_firmware();
    firmware.set_memory_map({{EfiConventionalMemory, 0x80000000, 0x1000}, {EfiConventionalMemory, 0x90000000, 0x1000},
                             pool_room});
    firmware.set_descriptor_size(stride);
    uint32_t address = 0;
    const EFI_STATUS status = stub::allocate_first_fit(0x1000, 0x1000, &address, 0);
    if (stride == sizeof(EFI_MEMORY_DESCRIPTOR)) {
      EXPECT_EQ(EFI_SUCCESS, status) << "the structure's own size is enough";
      EXPECT_EQ(0x80000000u, address);
      continue;
    }
    EXPECT_EQ(EFI_NOT_FOUND, status) << stride;
    EXPECT_EQ(0u, firmware.call_count(service::AllocatePages)) << stride;
    EXPECT_TRUE(firmware.nothing_allocated()) << stride << "\n" << firmware.allocation_report();
  }
}

// Whichever firmware call of a first fit fails, nothing of the stub's stays
// allocated, and pages stay only when it reports success.
TEST_F(MemoryMap, EveryFailingCallOfAFirstFitLeavesNothingAllocated) {
  const std::vector<memory_region> map = {{EfiConventionalMemory, 0x80000000, 0x1000},
                                          {EfiConventionalMemory, 0x90000000, 0x1000}, pool_room};
  firmware.set_memory_map(map);
  uint32_t address;
  ASSERT_EQ(EFI_SUCCESS, stub::allocate_first_fit(0x100000, 0x1000, &address, 0));
  // The undisturbed run above tells how often each service is called, so the loops below can fail
  // each of those calls in turn.
  std::vector<unsigned> counts;
  for (unsigned s = 0; s < fake::service_count; ++s) counts.push_back(firmware.call_count(static_cast<service>(s)));

  for (unsigned s = 0; s < fake::service_count; ++s) {
    for (unsigned nth = 1; nth <= counts[s]; ++nth) {
      const service which = static_cast<service>(s);
      if (which == service::FreePool) continue;  // a failing free leaves its block by definition
      renew_firmware();
      firmware.set_memory_map(map);
      firmware.fail_call(which, nth, EFI_DEVICE_ERROR);
      const EFI_STATUS status = stub::allocate_first_fit(0x100000, 0x1000, &address, 0);
      EXPECT_THAT(firmware.outstanding_pool(), ::testing::IsEmpty()) << fake::service_name(which) << " " << nth;
      // An injected failure need not fail the whole search: when the first AllocatePages is
      // refused, the second stretch serves, and then one block must be outstanding.
      EXPECT_EQ(status == EFI_SUCCESS ? 1u : 0u, firmware.outstanding_pages().size())
          << fake::service_name(which) << " " << nth;
    }
  }
}

}  // namespace
