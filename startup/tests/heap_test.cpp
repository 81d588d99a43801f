// The decompressor heap: a bump allocator that only resets when every block
// has been released.
#include <gtest/gtest.h>

#include "decompress.h"

namespace {

// Checks the bump allocator's alignment, limit and release rules by setting its global cursor,
// bounds and live count directly. SetUp resets them before each test and puts the start 3 bytes
// past an 8-byte boundary, so the first block must land at offset 8.
class Heap : public ::testing::Test {
 protected:
  alignas(8) static inline uint8_t area[4096];

  void SetUp() override { reset(reinterpret_cast<uintptr_t>(area) + 3, reinterpret_cast<uintptr_t>(area) + 1027); }

  static void reset(uintptr_t start, uintptr_t end) {
    heap_start = start;
    heap_end = end;
    heap_cursor = 0;  // as BSS leaves it
    heap_live_count = 0;
  }
  static uintptr_t at(const void* p) { return reinterpret_cast<uintptr_t>(p); }
  static uintptr_t rounded_start() { return (heap_start + 7) & ~uintptr_t{7}; }
};

TEST_F(Heap, BlocksAreEightByteAlignedAndFollowEachOther) {
  void* a = heap_alloc(5);
  void* b = heap_alloc(16);
  EXPECT_EQ(rounded_start(), at(a));
  // The 5-byte block occupies 8, because the next one is aligned again.
  EXPECT_EQ(at(a) + 8, at(b));
  EXPECT_EQ(2, heap_live_count);
}

TEST_F(Heap, ZeroBytesIsALiveBlockAtTheRoundedCursor) {
  void* a = heap_alloc(0);
  EXPECT_EQ(rounded_start(), at(a));
  EXPECT_EQ(1, heap_live_count);
}

TEST_F(Heap, NegativeSizeChangesNothing) {
  heap_alloc(8);
  const uintptr_t cursor = heap_cursor;
  EXPECT_EQ(nullptr, heap_alloc(-1));
  EXPECT_EQ(cursor, heap_cursor);
  EXPECT_EQ(1, heap_live_count);
}

TEST_F(Heap, BlockEndingExactlyAtTheEndIsRefusedAndLaterOnesToo) {
  // The bounds are offsets 3 and 1027, so room is 1027 - 8 = 1019 and the largest block that fits
  // is 1018.
  const int32_t room = static_cast<int32_t>(heap_end - rounded_start());
  EXPECT_EQ(nullptr, heap_alloc(room));
  EXPECT_GE(heap_cursor, heap_end);  // stored before the test
  EXPECT_EQ(nullptr, heap_alloc(1));
  EXPECT_EQ(0, heap_live_count);
  reset(heap_start, heap_end);
  EXPECT_NE(nullptr, heap_alloc(room - 1));
}

TEST_F(Heap, NoEndMeansNoLimit) {
  reset(heap_start, 0);
  EXPECT_NE(nullptr, heap_alloc(0x7fffffff - 0x10000));
}

// Addresses only: the allocator never touches the memory it hands out.
TEST_F(Heap, BlockEndPastTheTopOfTheAddressSpaceIsRefused) {
  struct Case {
    const char* what;
    uintptr_t start, end;
    int32_t size;
    bool granted;
  };
  const Case cases[] = {
      {"block + size wraps below the end", 0xffffff00, 0xfffffff8, 0x200, false},
      {"block + size wraps, no end", 0xffffff00, 0, 0x200, false},
      {"the largest size wraps", 0xffff0000, 0xfffffff0, 0x7fffffff, false},
      {"ending one byte short of the end", 0xffffff00, 0xfffffff8, 0xf7, true},
      {"ending exactly at the end", 0xffffff00, 0xfffffff8, 0xf8, false},
      {"a cursor in the last seven bytes", 0xfffffffc, 0, 0, false},
      // A block rounded up past the top would be 0: the refusal must not
      // leave the cursor behind it, where the next request gets address 8.
      {"a cursor in the last seven bytes, a block of 8", 0xfffffffc, 0, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset(c.start, c.end);
    void* block = heap_alloc(c.size);
    EXPECT_EQ(c.granted, block != nullptr);
    if (!c.granted) {
      EXPECT_EQ(nullptr, heap_alloc(0)) << "a refusal stays until the heap is empty";
      EXPECT_EQ(0, heap_live_count);
    }
  }
}

TEST_F(Heap, ReleasingTheLastBlockResetsTheCursor) {
  void* a = heap_alloc(24);
  void* b = heap_alloc(24);
  heap_free(a);
  ASSERT_NE(nullptr, b);
  EXPECT_NE(rounded_start(), at(heap_alloc(8)));  // one block still live: no reuse
  heap_free(b);
  // Three blocks were allocated and two released by address; this call stands for the third and
  // brings the count to 0.
  heap_free(nullptr);  // the address is not used
  EXPECT_EQ(0, heap_live_count);
  EXPECT_EQ(heap_start, heap_cursor);
  EXPECT_EQ(rounded_start(), at(heap_alloc(8)));
}

}  // namespace
