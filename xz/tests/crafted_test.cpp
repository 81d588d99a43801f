// Streams written field by field, each varying one thing that the xz
// command never varies: the filter chain and its properties, block flags
// and sizes, footer flags, LZMA2 control bytes, LZMA properties, the range
// coder's last byte, the dictionary bound, and the ARM filter's positions;
// and chunks that make_streams.py's own encoder steers where the xz command
// never goes: the range before a direct bit, compressed sizes either side of
// the short-chunk path, corrupt chunks at the very end of the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "stream_builder.h"
#include "test_files.h"
#include "xz.h"

namespace {

bytes text(const char* s) { return bytes(s, s + std::char_traits<char>::length(s)); }

struct crafted_case {
  std::string name;
  uint8_t check;
  std::vector<built_block> blocks;
  xz_ret expected;
  bytes output;  // for XZ_STREAM_END
  size_t room = 4096;
  uint8_t footer_flags0 = 0;
  // The input ends where the last block's data does, so that its last chunk
  // lies flush against the guard page after the input.
  bool cut_after_data = false;
};

// The output is stored as it is, so a chain that would change the data needs its block written out
// by hand. The filter count is passed apart from the flags and nothing compares the two.
built_block stored_block(const bytes& filter_flags, unsigned filters, const bytes& output) {
  return {filters, filter_flags, stored_lzma2(output), output};
}

// An LZMA chunk of the one literal 'x' with lc = lp = pb = 0, every bit at
// probability one half: the range coder's zero byte, then what its encoder
// flushes (0x3B 0xFF 0xFC 0x00 0x00), which leaves the code at zero.
bytes one_literal_chunk(uint8_t control, uint8_t properties, uint8_t last_byte = 0x00) {
  return {control, 0x00, 0x00, 0x00, 0x05, properties, 0x00, 0x3B, 0xFF, 0xFC, 0x00, last_byte, 0x00};
}

// Raw LZMA2 data that make_streams.py made with an 8 KiB dictionary, with
// one match `distance` bytes back, and what it decodes to.
built_block match_at(unsigned distance, uint8_t dict_byte) {
  const std::string base = std::string(XZ_STREAMS_DIR) + "/match-at-" + std::to_string(distance);
  return {1, lzma2_filter(dict_byte), read_file(base + ".lzma2"), read_file(base + ".in")};
}

// A chunk that make_streams.py wrote symbol by symbol (see its cases), in a
// block with a 4 KiB dictionary.
built_block encoded_chunk(const std::string& name) {
  const std::string base = std::string(XZ_STREAMS_DIR) + "/chunk-" + name;
  return {1, lzma2_filter(0), read_file(base + ".lzma2"), read_file(base + ".in")};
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
  c.push_back({"dictionary byte 39", 0x01, {stored_block(lzma2_filter(39), 1, hello)}, XZ_STREAM_END, hello});
  c.push_back({"dictionary byte 40", 0x01, {stored_block(lzma2_filter(40), 1, hello)}, XZ_OPTIONS_ERROR, {}});
  c.push_back({"dictionary byte 41", 0x01, {stored_block(lzma2_filter(41), 1, hello)}, XZ_OPTIONS_ERROR, {}});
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
  for (uint8_t flag : {0x04, 0x08, 0x10, 0x20}) {
    built_block reserved = stored_block(lzma2_filter(0), 1, hello);
    reserved.extra_flags = flag;
    char name[32];
    std::snprintf(name, sizeof name, "reserved block flag 0x%02X", flag);
    c.push_back({name, 0x01, {reserved}, XZ_OPTIONS_ERROR, {}});
  }

  // Sizes in the block header, the index listing the real ones.
  built_block sized = stored_block(lzma2_filter(0), 1, hello);
  sized.header_compressed_size = sized.data.size();
  sized.header_uncompressed_size = hello.size();
  c.push_back({"both sizes in the block header", 0x01, {sized}, XZ_STREAM_END, hello, hello.size()});
  built_block longer = stored_block(lzma2_filter(0), 1, hello);
  longer.header_compressed_size = longer.data.size() + 4;
  c.push_back({"compressed size 4 more than the data", 0x01, {longer}, XZ_DATA_ERROR, {}});
  const bytes six = text("six by");
  built_block shorter = stored_block(lzma2_filter(0), 1, six);
  shorter.header_uncompressed_size = 5;
  c.push_back({"uncompressed size 5 for 6 bytes, room for exactly 5", 0x01, {shorter}, XZ_DATA_ERROR, {}, 5});
  c.push_back({"footer flags differ from the header's", 0x01, {stored_block(lzma2_filter(0), 1, hello)},
               XZ_DATA_ERROR, {}, 4096, 0x01});

  c.push_back({"ARM filter converts aligned BL words", 0x01,
               {{2, arm_then_lzma2_filter(0), stored_lzma2(arm_encoded()), arm_decoded()}}, XZ_STREAM_END,
               arm_decoded()});
  const bytes once = arm_decoded();
  bytes twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  c.push_back({"ARM filter positions restart in every block", 0x01,
               {{2, arm_then_lzma2_filter(0), stored_lzma2(arm_encoded()), arm_decoded()},
                {2, arm_then_lzma2_filter(0), stored_lzma2(arm_encoded()), arm_decoded()}},
               XZ_STREAM_END, twice});

  c.push_back({"stored chunk without a dictionary reset first", 0x00,
               {{1, lzma2_filter(0), {0x02, 0x00, 0x00, 'x', 0x00}, text("x")}}, XZ_DATA_ERROR, {}});
  c.push_back({"reserved control byte", 0x00, {{1, lzma2_filter(0), {0x03, 0x00}, {}}}, XZ_DATA_ERROR, {}});
  c.push_back({"LZMA chunk with lc + lp above 4", 0x00,
               {{1, lzma2_filter(0), {0xE0, 0x00, 0x00, 0x00, 0x04, 0x05, 0, 0, 0, 0, 0, 0x00}, text("x")}},
               XZ_DATA_ERROR, {}});
  c.push_back({"LZMA chunk whose range coder does not start with zero", 0x00,
               {{1, lzma2_filter(0), {0xE0, 0x00, 0x00, 0x00, 0x04, 0x5D, 1, 0, 0, 0, 0, 0x00}, text("x")}},
               XZ_DATA_ERROR, {}});
  c.push_back({"one literal", 0x00, {{1, lzma2_filter(0), one_literal_chunk(0xE0, 0x00), text("x")}},
               XZ_STREAM_END, text("x")});
  // Read in full, the chunk's range coder would take in the end marker
  // after it as its last byte.
  c.push_back({"one literal, packed size one short and its last 0x00 dropped", 0x00,
               {{1, lzma2_filter(0), {0xE0, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x3B, 0xFF, 0xFC, 0x00, 0x00}, text("x")}},
               XZ_DATA_ERROR, {}});
  c.push_back({"one literal, the range coder ending with code 1", 0x00,
               {{1, lzma2_filter(0), one_literal_chunk(0xE0, 0x00, 0x01), text("x")}}, XZ_DATA_ERROR, {}});
  c.push_back({"first LZMA chunk resets state and properties but not the dictionary", 0x00,
               {{1, lzma2_filter(0), one_literal_chunk(0xC0, 0x00), text("x")}}, XZ_DATA_ERROR, {}});
  c.push_back({"LZMA properties with pb = 4", 0x00, {{1, lzma2_filter(0), one_literal_chunk(0xE0, 180), text("x")}},
               XZ_STREAM_END, text("x")});
  c.push_back({"LZMA properties with pb = 5", 0x00, {{1, lzma2_filter(0), one_literal_chunk(0xE0, 225), text("x")}},
               XZ_DATA_ERROR, {}});
  // Dictionary byte 0 is 4 KiB, byte 2 is 8 KiB.
  const built_block at_4096 = match_at(4096, 0);
  c.push_back({"a match exactly the dictionary size back", 0x01, {at_4096}, XZ_STREAM_END, at_4096.output,
               at_4096.output.size()});
  const built_block at_4097 = match_at(4097, 0);
  c.push_back({"a match one byte more than the dictionary size back", 0x01, {at_4097}, XZ_DATA_ERROR, {},
               at_4097.output.size()});
  const built_block at_4097_in_8k = match_at(4097, 2);
  c.push_back({"the same match within an 8 KiB dictionary", 0x01, {at_4097_in_8k}, XZ_STREAM_END,
               at_4097_in_8k.output, at_4097_in_8k.output.size()});
  // Direct bits halve the range and take in a byte only below 2^24.
  const built_block direct_at_2p25 = encoded_chunk("direct-bit-at-range-2p25");
  c.push_back({"a direct bit at range 2^25, halving it to exactly 2^24", 0x01, {direct_at_2p25}, XZ_STREAM_END,
               direct_at_2p25.output, direct_at_2p25.output.size()});
  // A chunk of up to 53 compressed bytes decodes over the copy of its bytes
  // alone; from 54 on its first symbols are read from the input itself.
  for (const std::string size : {"53", "54"}) {
    const built_block packed = encoded_chunk("packed-" + size);
    c.push_back({"a chunk of " + size + " compressed bytes", 0x01, {packed}, XZ_STREAM_END, packed.output,
                 packed.output.size()});
  }
  // The input ends with a corrupt chunk: a match of 42 bits, refused for
  // its distance, starting 41 bytes before the end; and the same chunk cut
  // one byte short of what that match reads, so that it runs on past the
  // end. Both must end over the copy, never in the page after the input.
  for (const char* name : {"far-match-41-before-the-end", "far-match-cut-short"}) {
    crafted_case cut{std::string("last chunk at the input's end: ") + name, 0x00, {encoded_chunk(name)}, XZ_DATA_ERROR,
                     {}};
    cut.cut_after_data = true;
    c.push_back(cut);
  }
  c.push_back({"LZMA2 data without its end marker", 0x00, {{1, lzma2_filter(0), {0x01, 0x00, 0x00, 'x'}, text("x")}},
               XZ_DATA_ERROR, {}});
  return c;
}

TEST(XzCrafted, EachFieldVariedAlone) {
  xz_crc32_init();
  for (const crafted_case& c : cases()) {
    SCOPED_TRACE(c.name);
    bytes stream = build_stream(c.check, c.blocks, c.footer_flags0);
    if (c.cut_after_data) {
      const bytes& data = c.blocks.back().data;
      const auto at = std::search(stream.begin(), stream.end(), data.begin(), data.end());
      ASSERT_NE(at, stream.end());
      stream.erase(at + static_cast<ptrdiff_t>(data.size()), stream.end());
    }
    const decode_outcome got = decode_guarded(stream, c.room);
    EXPECT_EQ(got.ret, c.expected);
    if (c.expected == XZ_STREAM_END && got.ret == XZ_STREAM_END) {
      EXPECT_TRUE(got.out == c.output);
      EXPECT_EQ(got.in_pos, stream.size());
    }
  }
}

}  // namespace
