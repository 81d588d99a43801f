/*
 * Runs the heap-room reservation against a fake firmware whose memory map each test lays out. The
 * tests then check the returned status, the room's page record and what the fake still counts as
 * allocated. Failed reservations, and successful ones once released, must leave no allocation
 * behind.
 */
#include "stub_test.h"
#include "unpack_heap_room.h"

namespace {

using fake::memory_region;
using fake::service;

// An image of 0xb1e8 bytes at 0x41000000 takes 12 pages; its heap ends
// 64 KiB past its stack, at 0x4101c1e8, 17 pages into the room after it.
constexpr uint32_t image_base = 0x41000000;
constexpr uint32_t room_start = 0x4100c000;

class UnpackHeapRoom : public stub_test {
 protected:
  // The last region starts where the room region stops, so a short room region leaves the later
  // heap pages free: with 4 pages it stops at 0x41010000, and pages 4 to 16 can be allocated.
  void map_with_room(EFI_MEMORY_TYPE room_type, uint64_t room_pages) {
    firmware.set_memory_map({
        {EfiConventionalMemory, 0x40000000, 0x1000},
        {EfiLoaderCode, image_base, 0xc},
        {room_type, room_start, room_pages},
        {EfiConventionalMemory, room_start + (room_pages << 12), 0x1000},
    });
  }
  stub::unpack_heap_room room{};
};

TEST_F(UnpackHeapRoom, FreeRoomIsHeldInOneAllocationAndGivenBack) {
  map_with_room(EfiConventionalMemory, 0x100);
  ASSERT_EQ(EFI_SUCCESS, stub::reserve_unpack_heap_room(image_base, 0xb1e8, 0x4101c1e8, &room));
  EXPECT_EQ(room_start, room.first_page);
  EXPECT_EQ(17u, room.page_count);  // 0x4100c000 up to 0x4101c1e8, page-rounded
  const auto pages = firmware.outstanding_pages();
  ASSERT_EQ(1u, pages.size());
  EXPECT_EQ(room_start, pages[0].start);
  EXPECT_EQ(17u, pages[0].pages);
  EXPECT_EQ(EfiLoaderData, pages[0].type);
  stub::release_unpack_heap_room(&room);
  EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
}

TEST_F(UnpackHeapRoom, BootServicesMemoryInTheRoomIsLeftToTheFirmwareAndTheRestHeld) {
  // As on U-Boot: boot-services data directly after the image.
  map_with_room(EfiBootServicesData, 4);
  ASSERT_EQ(EFI_SUCCESS, stub::reserve_unpack_heap_room(image_base, 0xb1e8, 0x4101c1e8, &room));
  // Bits 0 to 3 are the boot-services pages and stay clear; the other 13 pages were each taken by
  // a one-page allocation.
  EXPECT_EQ(((1u << 17) - 1) & ~0xfu, room.held_pages);
  EXPECT_EQ(13u, firmware.outstanding_pages().size());
  stub::release_unpack_heap_room(&room);
  EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
}

TEST_F(UnpackHeapRoom, RoomThatOutlivesBootServicesEndsTheBootHoldingNothing) {
  const EFI_MEMORY_TYPE kinds[] = {EfiRuntimeServicesData, EfiRuntimeServicesCode, EfiReservedMemoryType,
                                   EfiLoaderData, EfiACPIReclaimMemory};
  for (EFI_MEMORY_TYPE kind : kinds) {
    SCOPED_TRACE(kind);
    // Pages 0 to 2 are taken before page 3, at 0x4100f000, is refused, so the failure path has
    // three pages to give back.
    firmware.set_memory_map({
        {EfiConventionalMemory, 0x40000000, 0x1000},
        {EfiLoaderCode, image_base, 0xc},
        {EfiConventionalMemory, room_start, 3},
        {kind, room_start + 0x3000, 1},
        {EfiConventionalMemory, room_start + 0x4000, 0x1000},
    });
    EXPECT_EQ(EFI_LOAD_ERROR, stub::reserve_unpack_heap_room(image_base, 0xb1e8, 0x4101c1e8, &room));
    EXPECT_EQ(0u, room.held_pages);
    EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
    EXPECT_NE(std::string::npos, firmware.output_ascii().find("no room for the decompressor"));
  }
}

TEST_F(UnpackHeapRoom, HeapInsideTheImagesPagesNeedsNothing) {
  map_with_room(EfiConventionalMemory, 0x100);
  // The image's end rounds to 0x41020000, past the heap's rounded end of 0x4101d000, which must
  // count as 0 pages rather than wrap.
  ASSERT_EQ(EFI_SUCCESS, stub::reserve_unpack_heap_room(image_base, 0x20000, 0x4101c1e8, &room));
  EXPECT_EQ(0u, room.page_count);
  EXPECT_EQ(0u, firmware.call_count(service::AllocatePages));
}

TEST_F(UnpackHeapRoom, FailedMapReadHoldsNothing) {
  map_with_room(EfiBootServicesData, 1);
  // Page 0 is already refused, so the map is needed before any page is held.
  firmware.fail_call(service::GetMemoryMap, 1, EFI_DEVICE_ERROR);
  EXPECT_NE(EFI_SUCCESS, stub::reserve_unpack_heap_room(image_base, 0xb1e8, 0x4101c1e8, &room));
  EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
}

}  // namespace
