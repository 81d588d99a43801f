#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backed_memory.h"
#include "kernel_region.h"
#include "options.h"
#include "stub_test.h"

namespace {

using fake::memory_region;
using fake::service;

constexpr uint64_t MiB = 0x100000;
// 32 MiB, or 0x2000 pages. The allocation is 0x2200 pages, so 512 pages are over and get freed
// below or above the reservation.
constexpr uint32_t reserve_bytes = 0x2000000;

// Above 4 GiB, where the fake takes the working map's pool from and the first
// fit never looks, so that it sees the stretch under test unchanged.
const memory_region pool_room{EfiConventionalMemory, 0x100000000ull, 0x10};

class KernelRegion : public stub_test {
 protected:
  // The first free stretch starts where the allocation must land.
  void set_free_memory_at(uint64_t start, uint64_t bytes) {
    firmware.set_memory_map(
        {{EfiBootServicesData, 0x40000000, 0x100}, {EfiConventionalMemory, start, bytes >> EFI_PAGE_SHIFT}, pool_room});
  }
};

// Expected result for one start address. In each row pages_below and pages_above add up to 512.
struct placement_case {
  uint32_t start;  // of the 34 MiB allocation
  uint32_t kernel_base;
  uint64_t pages_below;  // freed at the start
  uint64_t pages_above;  // freed after the reservation
  bool info_line;
};

TEST_F(KernelRegion, PlacementFromTheStartsOffsetInItsBlock) {
  // The reservation begins 0x3000 past kernel_base and must not begin before the allocation. A
  // start up to 0x3000 into its 2 MiB block can therefore keep that block's base; a later one
  // moves to the next. From 0x80001000 the base is 0x80000000 and the reservation 0x80003000, with
  // 2 pages below. From 0x80004000 that would begin too early, so the base becomes 0x80200000 and
  // the reservation 0x80203000, with 511 pages below and 1 above.
  const placement_case cases[] = {
      {0x80000000, 0x80000000, 3, 509, false},
      {0x80001000, 0x80000000, 2, 510, false},
      {0x80002000, 0x80000000, 1, 511, false},
      {0x80003000, 0x80000000, 0, 512, false},
      {0x80004000, 0x80200000, 511, 1, true},
      {0x80100000, 0x80200000, 259, 253, true},
      {0x801FF000, 0x80200000, 4, 508, true},
      // Allocations that end at 4 GiB: the arithmetic must not wrap.
      {0xFDE00000, 0xFDE00000, 3, 509, false},
      {0xFDDFC000, 0xFDE00000, 7, 505, true},
  };
  for (const placement_case& c : cases) {
    renew_firmware();
    stub::print_threshold = 10;  // shows the DEBUG line too
    // Near the top the stretch is cut at 4 GiB, since 64 MiB would run into pool_room. From
    // 0xFDE00000 that leaves 0x2200000 bytes, exactly the allocation.
    set_free_memory_at(c.start, c.start >= 0xF0000000 ? 0x100000000ull - c.start : 64 * MiB);

    // Preset to 1 so that the 0 expected in image_bytes has to be written by the stub.
    uint32_t destination = 1, image_bytes = 1, reserve_addr = 1, reserved = 1;
    ASSERT_EQ(EFI_SUCCESS, stub::reserve_kernel_region(&destination, &image_bytes, &reserve_addr, &reserved))
        << std::hex << c.start;
    const uint32_t expected_reserve = c.kernel_base + 0x3000;
    EXPECT_EQ(c.kernel_base + 0x8000, destination) << std::hex << c.start;
    EXPECT_EQ(0u, image_bytes);
    EXPECT_EQ(expected_reserve, reserve_addr) << std::hex << c.start;
    EXPECT_EQ(reserve_bytes, reserved);
    EXPECT_GE(reserve_addr, c.start);
    // Widened to 64 bits because 0xFDE00000 + 0x2200000 is 0x100000000, which is 0 in 32 bits.
    EXPECT_LE(uint64_t{reserve_addr} + reserve_bytes, uint64_t{c.start} + 0x2200000);

    const std::vector<fake::call> allocations = firmware.calls_of(service::AllocatePages);
    ASSERT_EQ(1u, allocations.size());
    EXPECT_EQ((std::vector<uint64_t>{AllocateAddress, EfiLoaderData, 0x2200, c.start}), allocations[0].arguments);
    std::vector<std::vector<uint64_t>> frees;
    for (const fake::call& f : firmware.calls_of(service::FreePages)) frees.push_back(f.arguments);
    std::vector<std::vector<uint64_t>> expected_frees;
    // With the start at 0x80003000 nothing lies below the reservation, and no call for zero pages
    // may be made.
    if (c.pages_below) expected_frees.push_back({c.start, c.pages_below});
    expected_frees.push_back({uint64_t{expected_reserve} + reserve_bytes, c.pages_above});
    EXPECT_EQ(expected_frees, frees) << std::hex << c.start;

    // What stays is exactly the reservation.
    ASSERT_EQ(1u, firmware.outstanding_pages().size()) << firmware.allocation_report();
    EXPECT_EQ(expected_reserve, firmware.outstanding_pages()[0].start);
    EXPECT_EQ(reserve_bytes >> EFI_PAGE_SHIFT, firmware.outstanding_pages()[0].pages);
    EXPECT_EQ(EfiLoaderData, firmware.outstanding_pages()[0].type);
    EXPECT_THAT(firmware.outstanding_pool(), ::testing::IsEmpty());

    char expected_output[200];
    int used = 0;
    if (c.info_line)
      used = std::snprintf(expected_output, sizeof expected_output,
                           "EFI stub: Free memory starts at 0x%x, setting kernel_base to 0x%x\r\n", c.start,
                           c.kernel_base);
    std::snprintf(expected_output + used, sizeof expected_output - used,
                  "EFI stub: DEBUG: image addr == 0x%x, reserve_addr == 0x%x\r\n", c.kernel_base + 0x8000,
                  expected_reserve);
    EXPECT_EQ(expected_output, firmware.output_ascii());
  }
}

TEST_F(KernelRegion, TheDebugLineWaitsForTheDebugOption) {
  // This start needs no move of kernel_base, so no info line is due and the output must be empty.
  set_free_memory_at(0x80000000, 64 * MiB);
  uint32_t destination, image_bytes, reserve_addr, reserved;
  ASSERT_EQ(EFI_SUCCESS, stub::reserve_kernel_region(&destination, &image_bytes, &reserve_addr, &reserved));
  EXPECT_EQ("", firmware.output_ascii());
}

TEST_F(KernelRegion, HotPluggableAndShortStretchesArePassedOver) {
  // The first stretch is 0x21FF pages, one short of the 0x2200 needed; the second is large enough
  // but hot-pluggable.
  firmware.set_memory_map({{EfiConventionalMemory, 0x60000000, 0x21FF},
                           {EfiConventionalMemory, 0x70000000, 0x4000, EFI_MEMORY_HOT_PLUGGABLE},
                           {EfiConventionalMemory, 0x90000000, 0x4000},
                           pool_room});
  uint32_t destination, image_bytes, reserve_addr, reserved;
  ASSERT_EQ(EFI_SUCCESS, stub::reserve_kernel_region(&destination, &image_bytes, &reserve_addr, &reserved));
  EXPECT_EQ(0x90008000u, destination);
}

struct reservation_failure {
  const char* what;
  uint64_t free_bytes;
  service which;
  unsigned nth;  // 0: nothing injected
  EFI_STATUS injected;
  EFI_STATUS expected;
};

TEST_F(KernelRegion, FailuresWriteNoOutsAndLeaveNothingAllocated) {
  // A stretch that is too short and one that the firmware refuses both end as EFI_NOT_FOUND. A
  // failed map probe turns into EFI_LOAD_ERROR, while a pool failure keeps its status.
  const reservation_failure cases[] = {
      {"no stretch of 34 MiB", 34 * MiB - 0x1000, service::AllocatePages, 0, 0, EFI_NOT_FOUND},
      {"the map cannot be probed", 64 * MiB, service::GetMemoryMap, 1, EFI_DEVICE_ERROR, EFI_LOAD_ERROR},
      {"no pool for the working map", 64 * MiB, service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {"the firmware refuses the only fit", 64 * MiB, service::AllocatePages, 1, EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND},
  };
  for (const reservation_failure& c : cases) {
    renew_firmware();
    set_free_memory_at(0x80000000, c.free_bytes);
    if (c.nth) firmware.fail_call(c.which, c.nth, c.injected);
    // Four different values, so that a write to any one of the outs shows.
    uint32_t destination = 1, image_bytes = 2, reserve_addr = 3, reserved = 4;
    EXPECT_EQ(c.expected, stub::reserve_kernel_region(&destination, &image_bytes, &reserve_addr, &reserved)) << c.what;
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}),
              (std::vector<uint32_t>{destination, image_bytes, reserve_addr, reserved}))
        << c.what;
    EXPECT_TRUE(firmware.nothing_allocated()) << c.what << "\n" << firmware.allocation_report();
    EXPECT_EQ("EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n", firmware.output_ascii())
        << c.what;
  }
}

TEST_F(KernelRegion, RefusedFreesAreIgnored) {
  // This start leaves 511 pages below and 1 above the reservation, so both frees are attempted and
  // both are refused.
  set_free_memory_at(0x80004000, 64 * MiB);
  firmware.fail_call(service::FreePages, 1, EFI_DEVICE_ERROR);
  firmware.fail_call(service::FreePages, 2, EFI_DEVICE_ERROR);
  uint32_t destination, image_bytes, reserve_addr, reserved;
  ASSERT_EQ(EFI_SUCCESS, stub::reserve_kernel_region(&destination, &image_bytes, &reserve_addr, &reserved));
  EXPECT_EQ(0x80208000u, destination);
  EXPECT_EQ(0x80203000u, reserve_addr);
  // The firmware kept the whole allocation.
  ASSERT_EQ(1u, firmware.outstanding_pages().size());
  EXPECT_EQ(0x80004000u, firmware.outstanding_pages()[0].start);
  EXPECT_EQ(0x2200u, firmware.outstanding_pages()[0].pages);
}

class MoveImage : public stub_test {
 protected:
  MoveImage() : memory(0x100000, 0x10000) {
    for (size_t i = 0; i < sizeof image; ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
    // The working map's pool takes its model pages from the top of the
    // backed block, away from where the copies land.
    firmware.set_memory_map({memory.free_region()});
  }
  uint32_t image_address() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image)); }

  fake::backed_memory memory;
  uint8_t image[0x1800];
};

struct bad_arguments_case {
  const char* what;
  bool null_address;
  uint32_t image_bytes;
  uint32_t allocation_bytes;
};

TEST_F(MoveImage, BadArgumentsAreRefusedBeforeAnyCall) {
  const bad_arguments_case cases[] = {
      {"no image address", true, 0x1000, 0x2000},
      {"no image bytes", false, 0, 0x2000},
      {"more image than allocation", false, 0x2001, 0x2000},
  };
  for (const bad_arguments_case& c : cases) {
    uint32_t address = image_address();
    EXPECT_EQ(EFI_INVALID_PARAMETER,
              stub::move_image_to_usable_memory(c.null_address ? nullptr : &address, c.image_bytes, c.allocation_bytes,
                                                memory.start(), 0x1000, 0))
        << c.what;
    EXPECT_EQ(image_address(), address) << c.what;
  }
  EXPECT_THAT(firmware.calls(), ::testing::IsEmpty());
}

TEST_F(MoveImage, AnImageThatFillsItsAllocationExactlyIsMoved) {
  std::vector<uint8_t> whole(0x2000);
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<uint8_t>(i * 5 + 3);
  const uint32_t preferred = memory.start() + 0x3000;
  uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(whole.data()));
  ASSERT_EQ(EFI_SUCCESS, stub::move_image_to_usable_memory(&address, 0x2000, 0x2000, preferred, 0x10000, 0));
  EXPECT_EQ(preferred, address);
  EXPECT_EQ(0, std::memcmp(whole.data(), memory.at(preferred), whole.size()));
  ASSERT_EQ(1u, firmware.outstanding_pages().size());
  EXPECT_EQ(2u, firmware.outstanding_pages()[0].pages);
}

TEST_F(MoveImage, AFreePreferredAddressGetsTheCopy) {
  const uint32_t preferred = memory.start() + 0x3000;
  uint32_t address = image_address();
  ASSERT_EQ(EFI_SUCCESS, stub::move_image_to_usable_memory(&address, sizeof image, 0x2001, preferred, 0x10000, 0));
  EXPECT_EQ(preferred, address);
  EXPECT_EQ(0, std::memcmp(image, memory.at(preferred), sizeof image));
  ASSERT_EQ(1u, firmware.outstanding_pages().size());
  EXPECT_EQ(preferred, firmware.outstanding_pages()[0].start);
  EXPECT_EQ(3u, firmware.outstanding_pages()[0].pages) << "the allocation bytes rounded up to pages";
  EXPECT_EQ(EfiLoaderData, firmware.outstanding_pages()[0].type);
  EXPECT_EQ(0u, firmware.call_count(service::GetMemoryMap)) << "no first fit was needed";
  EXPECT_EQ("", firmware.output_ascii());
}

TEST_F(MoveImage, ATakenOrUnalignedPreferredAddressFallsBackToTheFirstFit) {
  for (uint32_t offset : {0x3000u, 0x3800u}) {
    renew_firmware();
    firmware.set_memory_map({memory.free_region()});
    EFI_PHYSICAL_ADDRESS taken = memory.start() + 0x3000;
    if (offset == 0x3000) {
      ASSERT_EQ(EFI_SUCCESS,
                firmware.system_table()->BootServices->AllocatePages(AllocateAddress, EfiLoaderData, 1, &taken));
    }
    const uint32_t preferred = memory.start() + offset;
    uint32_t address = image_address();
    ASSERT_EQ(EFI_SUCCESS, stub::move_image_to_usable_memory(&address, sizeof image, 0x2000, preferred, 0x10000,
                                                             memory.start() + 1));
    // Used unchanged, without alignment, by the first attempt.
    const std::vector<fake::call> allocations = firmware.calls_of(service::AllocatePages);
    ASSERT_LE(2u, allocations.size());
    EXPECT_EQ((std::vector<uint64_t>{AllocateAddress, EfiLoaderData, 2, preferred}),
              allocations[allocations.size() - 2].arguments);
    // The first fit: at or above the lowest address, on the alignment.
    EXPECT_EQ(memory.start() + 0x10000, address) << std::hex << offset;
    EXPECT_EQ(0, std::memcmp(image, memory.at(address), sizeof image));
    if (offset == 0x3000) firmware.system_table()->BootServices->FreePages(taken, 1);
    ASSERT_EQ(1u, firmware.outstanding_pages().size());
    EXPECT_EQ(address, firmware.outstanding_pages()[0].start);
    EXPECT_THAT(firmware.outstanding_pool(), ::testing::IsEmpty());
  }
}

TEST_F(MoveImage, BothAllocationsFailing) {
  firmware.fail_call(service::AllocatePages, 1, EFI_NOT_FOUND);
  uint32_t address = image_address();
  EXPECT_EQ(EFI_NOT_FOUND, stub::move_image_to_usable_memory(&address, sizeof image, 0x2000, memory.start(), 0x1000,
                                                             memory.end()));
  EXPECT_EQ(image_address(), address);
  EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
  EXPECT_EQ("EFI stub: ERROR: Failed to allocate usable memory for kernel.\r\n", firmware.output_ascii());

  renew_firmware();
  firmware.set_memory_map({memory.free_region()});
  firmware.fail_call(service::AllocatePages, 1, EFI_NOT_FOUND);
  firmware.fail_call(service::GetMemoryMap, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(EFI_LOAD_ERROR,
            stub::move_image_to_usable_memory(&address, sizeof image, 0x2000, memory.start(), 0x1000, 0))
      << "the status of the first fit";
  EXPECT_TRUE(firmware.nothing_allocated());
}

// Whichever call fails, the outs are written exactly when the region is
// reserved, and nothing but the allocation stays.
TEST_F(KernelRegion, EveryFailingCallLeavesAtMostTheAllocation) {
  // A clean run first counts the calls per service; the loops then repeat it and fail the counted
  // calls one at a time. The map must be the same in both, or the numbers would not match.
  set_free_memory_at(0x80004000, 64 * MiB);
  uint32_t destination, image_bytes, reserve_addr, reserved;
  ASSERT_EQ(EFI_SUCCESS, stub::reserve_kernel_region(&destination, &image_bytes, &reserve_addr, &reserved));
  std::vector<unsigned> counts;
  for (unsigned s = 0; s < fake::service_count; ++s) counts.push_back(firmware.call_count(static_cast<service>(s)));

  for (unsigned s = 0; s < fake::service_count; ++s) {
    const service which = static_cast<service>(s);
    if (which == service::FreePool) continue;  // a failing free leaves its block by definition
    for (unsigned nth = 1; nth <= counts[s]; ++nth) {
      renew_firmware();
      set_free_memory_at(0x80004000, 64 * MiB);
      firmware.fail_call(which, nth, EFI_DEVICE_ERROR);
      destination = 0;
      const EFI_STATUS status = stub::reserve_kernel_region(&destination, &image_bytes, &reserve_addr, &reserved);
      const std::string what = std::string(fake::service_name(which)) + " " + std::to_string(nth);
      EXPECT_THAT(firmware.outstanding_pool(), ::testing::IsEmpty()) << what;
      if (status != EFI_SUCCESS) {
        EXPECT_EQ(0u, destination) << what;
        EXPECT_THAT(firmware.outstanding_pages(), ::testing::IsEmpty()) << what;
        continue;
      }
      EXPECT_EQ(0x80208000u, destination) << what;
      // A refused free leaves extra pages next to the reservation, so the check is that what
      // remains lies within the allocated 34 MiB, 0x80004000 to 0x82204000.
      for (const fake::page_allocation& a : firmware.outstanding_pages()) {
        EXPECT_GE(a.start, 0x80004000u) << what;
        EXPECT_LE(a.start + (a.pages << EFI_PAGE_SHIFT), 0x80004000u + 0x2200000u) << what;
      }
    }
  }
}

}  // namespace
