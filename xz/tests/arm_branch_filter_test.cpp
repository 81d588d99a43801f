// The ARM branch filter's word and byte paths against the conversion
// written out byte by byte: every misalignment of the data, lengths around
// the four-word steps, a start offset that is not zero, BLs at the edges and
// BL words right after the data.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "arm_branch_filter.h"

namespace {

std::vector<uint8_t> reference(std::vector<uint8_t> d, uint32_t start) {
  for (size_t i = 0; i + 4 <= d.size(); i += 4) {
    if (d[i + 3] != 0xEB) continue;
    const uint32_t target = (uint32_t{d[i + 2]} << 16 | uint32_t{d[i + 1]} << 8 | d[i]) << 2;
    const uint32_t offset = (target - (start + static_cast<uint32_t>(i) + 8)) >> 2;
    d[i] = static_cast<uint8_t>(offset);
    d[i + 1] = static_cast<uint8_t>(offset >> 8);
    d[i + 2] = static_cast<uint8_t>(offset >> 16);
  }
  return d;
}

TEST(XzArmFilter, WordAndBytePathsMatchTheDefinition) {
  // Words: BLs (one targeting 0, one the top of the range), near misses of
  // the top byte, and other words.
  const uint32_t words[] = {0xEB000000, 0x12345678, 0xEBFFFFFF, 0xEA000010, 0xEC000001, 0xEB123456,
                            0x0B000002, 0xEB000003, 0xE1A00000, 0xEB800000, 0xFB000001, 0xEB7FFFFF};
  std::vector<uint8_t> base;
  for (int round = 0; round < 3; ++round)
    for (uint32_t w : words)
      for (int b = 0; b < 4; ++b) base.push_back(static_cast<uint8_t>((w + round) >> (8 * b)));
  // After the data either 0xA5 bytes, which never look like a BL, or BL
  // words (0xEB000000) in step with the data's words, the first of them
  // completing a trailing part-word into one: either stays as it is.
  for (bool bl_after : {false, true}) {
    for (uint32_t start : {0u, 0x10000u, 0xFFFFFFF0u}) {
      for (size_t misalign = 0; misalign < 4; ++misalign) {
        for (size_t n : {size_t{0}, size_t{3}, size_t{4}, size_t{15}, size_t{16}, size_t{17}, size_t{20},
                         size_t{44}, base.size() - 1, base.size()}) {
          SCOPED_TRACE(testing::Message() << "start " << start << " misalign " << misalign << " size " << n
                                          << (bl_after ? ", BL words after" : ""));
          std::vector<uint8_t> buffer(misalign + n + 4, 0xA5);
          if (bl_after)
            for (size_t i = misalign + n; i < buffer.size(); ++i) buffer[i] = (i - misalign) % 4 == 3 ? 0xEB : 0x00;
          std::copy(base.begin(), base.begin() + static_cast<ptrdiff_t>(n), buffer.begin() + static_cast<ptrdiff_t>(misalign));
          const std::vector<uint8_t> around = buffer;
          xz::arm_branch_decode(buffer.data() + misalign, n, start);
          const std::vector<uint8_t> expected = reference({base.begin(), base.begin() + static_cast<ptrdiff_t>(n)}, start);
          EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + static_cast<ptrdiff_t>(misalign),
                                         buffer.begin() + static_cast<ptrdiff_t>(misalign + n)),
                    expected);
          for (size_t i = 0; i < misalign; ++i) EXPECT_EQ(buffer[i], 0xA5);
          for (size_t i = misalign + n; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], around[i]) << "at " << i;
        }
      }
    }
  }
}

}  // namespace
