// Streams written field by field, each varying one thing that the xz
// command never varies: the filter chain and its properties, block flags,
// LZMA2 control bytes, and the ARM filter's positions.
#include <gtest/gtest.h>

#include <string>

#include "stream_builder.h"
#include "test_files.h"
#include "xz.h"

namespace {

bytes text(const char* s) { return bytes(s, s + std::char_traits<char>::length(s)); }

struct crafted_case {
  const char* name;
  uint8_t check;
  std::vector<built_block> blocks;
  xz_ret expected;
  bytes output;  // for XZ_STREAM_END
};

// The output is stored as it is, so a chain that would change the data needs its block written out
// by hand. The filter count is passed apart from the flags and nothing compares the two.
built_block stored_block(const bytes& filter_flags, unsigned filters, const bytes& output) {
  return {filters, filter_flags, stored_lzma2(output), output};
}

// BL words as the ARM filter's encoder leaves them: the 24-bit field holds
// (offset of the word + 8) / 4 + the branch's own field.
bytes arm_encoded() {
  return {0x00, 0x00, 0xA0, 0xE1,   // mov r0, r0: no BL, unchanged
          0x00, 0x00, 0x00, 0x00,   //
          0x10, 0x00, 0x00, 0xEB,   // at 8: field 0x10 = (8 + 8) / 4 + 0x0C
          0x01, 0xEB, 0x02, 0x03,   // 0xEB not in the top byte of an aligned word
          0x03, 0x00, 0x00, 0xEB,   // at 16: field 3 = (16 + 8) / 4 - 3
          0x11, 0x22, 0xEB};        // a tail shorter than a word stays
}
bytes arm_decoded() {
  // Decoding takes (offset + 8) / 4 off each BL field. At 8, 0x10 - 4 = 0x0C; at 16, 3 - 6 = -3,
  // which is 0xFFFFFD in 24 bits and is stored low byte first as FD FF FF.
  return {0x00, 0x00, 0xA0, 0xE1, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0xEB, 0x01, 0xEB, 0x02, 0x03,
          0xFD, 0xFF, 0xFF, 0xEB, 0x11, 0x22, 0xEB};
}

std::vector<crafted_case> cases() {
  const bytes hello = text("hello, world\n");
  std::vector<crafted_case> c;
  c.push_back({"no blocks, no check", 0x00, {}, XZ_STREAM_END, {}});
  c.push_back({"stored chunks, CRC32", 0x01, {stored_block(lzma2_filter(0), 1, hello)}, XZ_STREAM_END, hello});
  // Bytes 39 and 40 stand for 3 GiB and 4 GiB - 1 in the xz format and 41 is undefined, so the
  // accepted range has to end between 39 and 40.
  c.push_back({"dictionary byte 39", 0x01, {stored_block(lzma2_filter(39), 1, hello)}, XZ_STREAM_END, hello});
  c.push_back({"dictionary byte 40", 0x01, {stored_block(lzma2_filter(40), 1, hello)}, XZ_OPTIONS_ERROR, {}});
  c.push_back({"dictionary byte 41", 0x01, {stored_block(lzma2_filter(41), 1, hello)}, XZ_OPTIONS_ERROR, {}});
  // Four property bytes, 00 10 00 00, give the ARM filter a start offset of 0x1000.
  c.push_back({"ARM filter with a start offset", 0x01,
               {stored_block({0x07, 0x04, 0x00, 0x10, 0x00, 0x00, 0x21, 0x01, 0x10}, 2, hello)}, XZ_OPTIONS_ERROR, {}});
  c.push_back({"three filters", 0x01, {stored_block({0x07, 0x00, 0x07, 0x00, 0x21, 0x01, 0x10}, 3, hello)},
               XZ_OPTIONS_ERROR, {}});
  c.push_back({"LZMA2 with two property bytes", 0x01, {stored_block({0x21, 0x02, 0x10, 0x00}, 1, hello)},
               XZ_OPTIONS_ERROR, {}});
  c.push_back({"LZMA2 before the ARM filter", 0x01, {stored_block({0x21, 0x01, 0x10, 0x07, 0x00}, 2, hello)},
               XZ_OPTIONS_ERROR, {}});
  c.push_back({"x86 filter before LZMA2", 0x01, {stored_block({0x04, 0x00, 0x21, 0x01, 0x10}, 2, hello)},
               XZ_OPTIONS_ERROR, {}});
  // The flag is set before build_stream computes the header's CRC32, so the header is intact and
  // the flag alone is what gets refused.
  built_block reserved = stored_block(lzma2_filter(0), 1, hello);
  reserved.extra_flags = 0x04;
  c.push_back({"reserved block flag", 0x01, {reserved}, XZ_OPTIONS_ERROR, {}});

  c.push_back({"ARM filter converts aligned BL words", 0x01,
               {{2, arm_then_lzma2_filter(0), stored_lzma2(arm_encoded()), arm_decoded()}}, XZ_STREAM_END,
               arm_decoded()});
  // One block decodes to 23 bytes, which is no multiple of 4. Positions carried on into the second
  // block would shift its word boundaries and give other output.
  const bytes once = arm_decoded();
  bytes twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  c.push_back({"ARM filter positions restart in every block", 0x01,
               {{2, arm_then_lzma2_filter(0), stored_lzma2(arm_encoded()), arm_decoded()},
                {2, arm_then_lzma2_filter(0), stored_lzma2(arm_encoded()), arm_decoded()}},
               XZ_STREAM_END, twice});

  // Control 0x02 is a stored chunk that keeps the dictionary, which the first chunk may not do.
  // The size field 00 00 means one byte, as it holds the size less one.
  c.push_back({"stored chunk without a dictionary reset first", 0x00,
               {{1, lzma2_filter(0), {0x02, 0x00, 0x00, 'x', 0x00}, text("x")}}, XZ_DATA_ERROR, {}});
  c.push_back({"reserved control byte", 0x00, {{1, lzma2_filter(0), {0x03, 0x00}, {}}}, XZ_DATA_ERROR, {}});
  // After 0xE0 come the sizes less one: 00 00 for 1 byte of output and 00 04 for 5 of input.
  // Property byte 5 is (pb * 5 + lp) * 9 + lc with lc = 5 and lp = 0.
  c.push_back({"LZMA chunk with lc + lp above 4", 0x00,
               {{1, lzma2_filter(0), {0xE0, 0x00, 0x00, 0x00, 0x04, 0x05, 0, 0, 0, 0, 0, 0x00}, text("x")}},
               XZ_DATA_ERROR, {}});
  // Property byte 0x5D is the valid lc = 3, lp = 0, pb = 2, which leaves the range coder's first
  // byte as the only thing wrong.
  c.push_back({"LZMA chunk whose range coder does not start with zero", 0x00,
               {{1, lzma2_filter(0), {0xE0, 0x00, 0x00, 0x00, 0x04, 0x5D, 1, 0, 0, 0, 0, 0x00}, text("x")}},
               XZ_DATA_ERROR, {}});
  // The 12-byte header and 4 data bytes need no padding, so the index's leading 0x00 comes where
  // the end marker would be. The record count 0x01 after it cannot pass for block padding.
  c.push_back({"LZMA2 data without its end marker", 0x00, {{1, lzma2_filter(0), {0x01, 0x00, 0x00, 'x'}, text("x")}},
               XZ_DATA_ERROR, {}});
  return c;
}

TEST(XzCrafted, EachFieldVariedAlone) {
  xz_crc32_init();
  for (const crafted_case& c : cases()) {
    SCOPED_TRACE(c.name);
    const bytes stream = build_stream(c.check, c.blocks);
    const decode_outcome got = decode_guarded(stream, 4096);
    EXPECT_EQ(got.ret, c.expected);
    // The output is compared only if both results are XZ_STREAM_END, so a wrong result is reported
    // once, without a second failure about the bytes.
    if (c.expected == XZ_STREAM_END && got.ret == XZ_STREAM_END) {
      EXPECT_TRUE(got.out == c.output);
      EXPECT_EQ(got.in_pos, stream.size());
    }
  }
}

}  // namespace
