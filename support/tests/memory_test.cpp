/*
 * Runs the prefixed memory routines over many alignments and lengths and compares the outcome with
 * images built by byte loops or by the C library. The copy, fill and move sweeps compare the whole
 * buffer, so a stray write before or after the range fails as well as a wrong byte within it.
 * Smaller tests cover search, the run-time ABI's entry points and a copy of several megabytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "renamed.h"

namespace {

// Leaves a margin around each range: the furthest one, in the memmove test, ends at 23 + 9 + 100 =
// 132, and the lowest starts at 16 - 9 = 7.
constexpr size_t kRoom = 160;
// Lengths around the word (4) and the unrolled block (32 and 16 bytes).
const size_t kLengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 32, 33, 35, 63, 64, 65, 100};

// With kRoom a multiple of 8 and the object aligned to 8, each array starts aligned, so the
// offsets sa and da are the true misalignments.
struct buffers {
  uint8_t src[kRoom];
  uint8_t dst[kRoom];
  uint8_t expect[kRoom];
};

// Neighbouring bytes differ by 7 or 8 modulo 256, so data shifted by one byte shows up.
void fill_pattern(uint8_t* p, size_t n, uint8_t seed) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 3));
}

TEST(Memcpy, EveryAlignmentPairAndLengthMatchesByteCopy) {
  alignas(8) buffers b;
  for (size_t sa = 0; sa < 8; ++sa)
    for (size_t da = 0; da < 8; ++da)
      for (size_t n : kLengths) {
        fill_pattern(b.src, kRoom, 1);
        fill_pattern(b.dst, kRoom, 99);
        // The expected image starts as the old destination, which makes the bytes around the
        // copied range part of the check.
        std::memcpy(b.expect, b.dst, kRoom);
        for (size_t i = 0; i < n; ++i) b.expect[8 + da + i] = b.src[8 + sa + i];
        void* r = quarn_memcpy(b.dst + 8 + da, b.src + 8 + sa, n);
        ASSERT_EQ(r, b.dst + 8 + da);
        ASSERT_EQ(0, std::memcmp(b.dst, b.expect, kRoom)) << "src+" << sa << " dst+" << da << " n=" << n;
      }
}

TEST(Memset, EveryAlignmentAndLengthMatchesByteFill) {
  alignas(8) buffers b;
  for (size_t da = 0; da < 8; ++da)
    for (size_t n : kLengths)
      for (int c : {0x00, 0xa5, 0x1ff}) {
        fill_pattern(b.dst, kRoom, 3);
        std::memcpy(b.expect, b.dst, kRoom);
        // The cast mirrors memset's own conversion of the fill value: 0x1ff fills with 0xff.
        for (size_t i = 0; i < n; ++i) b.expect[8 + da + i] = static_cast<uint8_t>(c);
        ASSERT_EQ(quarn_memset(b.dst + 8 + da, c, n), b.dst + 8 + da);
        ASSERT_EQ(0, std::memcmp(b.dst, b.expect, kRoom)) << "dst+" << da << " n=" << n << " c=" << c;
      }
}

// The standard fixes only the sign of memcmp's result, not its size.
int sign(int x) { return (x > 0) - (x < 0); }

TEST(Memcmp, EveryAlignmentPairComparesUnsignedAtFirstDifference) {
  alignas(8) buffers b;
  for (size_t sa = 0; sa < 8; ++sa)
    for (size_t da = 0; da < 8; ++da)
      for (size_t n : kLengths) {
        fill_pattern(b.src, kRoom, 5);
        for (size_t i = 0; i < n; ++i) b.dst[8 + da + i] = b.src[8 + sa + i];
        ASSERT_EQ(0, quarn_memcmp(b.dst + 8 + da, b.src + 8 + sa, n));
        // An empty range has no byte in which to plant a difference.
        if (n == 0) continue;
        size_t at = n / 2;
        b.dst[8 + da + at] = 0x80;  // above 0x7f: must compare as unsigned
        b.src[8 + sa + at] = 0x7f;
        ASSERT_EQ(1, sign(quarn_memcmp(b.dst + 8 + da, b.src + 8 + sa, n)));
        ASSERT_EQ(-1, sign(quarn_memcmp(b.src + 8 + sa, b.dst + 8 + da, n)));
      }
}

// A negative shift takes the upward copy. A positive one takes the downward copy while it is below
// n: shift 9 with n = 15 overlaps, with n = 8 it does not and goes upwards.
TEST(Memmove, OverlapInBothDirectionsAtEveryOffset) {
  for (int shift = -9; shift <= 9; ++shift)
    for (size_t start = 16; start < 24; ++start)
      for (size_t n : kLengths) {
        alignas(8) uint8_t area[kRoom], expect[kRoom];
        fill_pattern(area, kRoom, 11);
        std::vector<uint8_t> saved(area + start, area + start + n);
        std::memcpy(expect, area, kRoom);
        std::memcpy(expect + start + shift, saved.data(), n);
        ASSERT_EQ(quarn_memmove(area + start + shift, area + start, n), area + start + shift);
        ASSERT_EQ(0, std::memcmp(area, expect, kRoom)) << "shift " << shift << " start " << start << " n " << n;
      }
}

TEST(Memchr, FindsFirstAndStopsAtLength) {
  // Split in two because the letters a, b and c are hex digits and would be read as part of the
  // escape \xe9.
  const char text[] = "abc\xe9" "abc\xe9";
  EXPECT_EQ(quarn_memchr(text, 'c', 8), text + 2);
  EXPECT_EQ(quarn_memchr(text, 0xe9, 8), text + 3);
  EXPECT_EQ(quarn_memchr(text, 'c' + 256, 8), text + 2);  // compared as unsigned char
  // The match at index 2 lies just past the length.
  EXPECT_EQ(quarn_memchr(text, 'c', 2), nullptr);
  EXPECT_EQ(quarn_memchr(text, 'z', 0), nullptr);
}

TEST(AeabiEntryPoints, TakeTheirOwnArgumentOrder) {
  alignas(8) uint8_t a[40], b[40];
  fill_pattern(a, 40, 1);
  std::memset(b, 0, 40);
  // This entry point skips the byte-wise alignment steps, so the arrays have to be aligned. 36
  // bytes make one block of 32 and one word, and b[36] must stay 0.
  quarn___aeabi_memcpy4(b, a, 36);
  EXPECT_EQ(0, std::memcmp(a, b, 36));
  EXPECT_EQ(0, b[36]);
  quarn___aeabi_memset(b + 1, 5, 0x42);  // length before fill byte
  EXPECT_EQ(b[0], a[0]);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(0x42, b[i]);
  EXPECT_EQ(b[6], a[6]);
  quarn___aeabi_memclr8(b, 24);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(0, b[i]);
  EXPECT_EQ(b[24], a[24]);
  // The ranges overlap by all but one byte; a[1] receives the old a[0], which is the pattern's
  // seed.
  quarn___aeabi_memmove(a + 1, a, 20);
  EXPECT_EQ(a[1], 1);
}

TEST(Memcpy, LargeAlignedCopyAsForAnInitrd) {
  std::vector<uint8_t> src(3 << 20), dst(3 << 20, 0);
  // The product is formed first, then shifted, so the bytes follow no short cycle that could hide
  // a misplaced block.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  quarn_memcpy(dst.data(), src.data(), src.size());
  EXPECT_EQ(src, dst);
}

}  // namespace
