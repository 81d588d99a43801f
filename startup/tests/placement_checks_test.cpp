// The loader road's checks before placement: the size word against the
// stream's index, and the boot loader's tree against a stretch to write.
#include <gtest/gtest.h>

#include <vector>

#include "crc32.h"
#include "size_word_check.h"
#include "tree_guard.h"
#include "xz.h"

namespace {

using bytes = std::vector<uint8_t>;

// Least significant byte first, as XZ stores its fixed-width integers: 7440 becomes 10 1d 00 00 in
// hex.
void put_le32(bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Seven bits go into each byte, lowest first, and a set top bit says that another byte follows:
// 7440 (0x1d10) becomes 0x90 0x3a, and 0 a single zero byte. The result is always the shortest
// form, so a case that needs a malformed number spells out its bytes.
bytes vli(uint64_t v) {
  bytes out;
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<uint8_t>(v | 0x80));
  out.push_back(static_cast<uint8_t>(v));
  return out;
}

uint32_t crc(const uint8_t* p, size_t n) { return xz::crc32_update(0, p, n); }

// A stream as the walk sees it: header, block bytes it never reads, index,
// footer, then the size word. `records` are (unpadded, uncompressed) pairs,
// already encoded; the index gets its padding and CRC32, the footer its
// backward size and CRC32, unless the case changes them afterwards.
struct stream_image {
  bytes data;
  // Offsets into data: of the index's first byte and of the footer's CRC32. Whatever inserts bytes
  // ahead of one must move it along.
  size_t index, footer;
};

// With the one_block records and 104 block bytes, the header takes 12 bytes, the index starts at
// 116, the footer at 128 and the size word at 140.
stream_image make_stream(const std::vector<bytes>& records, uint32_t blocks_bytes, uint32_t size_word) {
  xz_crc32_init();
  stream_image s;
  bytes& d = s.data;
  const uint8_t magic[] = {0xfd, '7', 'z', 'X', 'Z', 0, 0, 1};
  d.assign(magic, magic + sizeof magic);
  put_le32(d, crc(d.data() + 6, 2));
  d.insert(d.end(), blocks_bytes, 0x5d);
  s.index = d.size();
  d.push_back(0);
  // Each block has two entries in `records`, hence the half.
  const bytes count = vli(records.size() / 2);
  d.insert(d.end(), count.begin(), count.end());
  for (const bytes& r : records) d.insert(d.end(), r.begin(), r.end());
  while ((d.size() - s.index) % 4) d.push_back(0);
  // The padding is covered too: one_block gives 5 index bytes and 3 zeros, so the CRC32 is taken
  // over 8.
  put_le32(d, crc(d.data() + s.index, d.size() - s.index));
  s.footer = d.size();
  // Holds the place of the footer's CRC32, which can be computed only once the fields after it are
  // written.
  put_le32(d, 0);
  // Counted in words, less one: a 12-byte index, its own CRC32 included, is stored as 2.
  put_le32(d, static_cast<uint32_t>((s.footer - s.index) / 4 - 1));
  d.push_back(0);
  d.push_back(1);
  const uint32_t footer_crc = crc(d.data() + s.footer + 4, 6);
  for (int i = 0; i < 4; ++i) d[s.footer + i] = static_cast<uint8_t>(footer_crc >> (8 * i));
  d.push_back('Y');
  d.push_back('Z');
  put_le32(d, size_word);
  return s;
}

// For damage inside the index: with the CRC32 made good again, the refusal has to come from the
// damaged field itself. The CRC32 is taken to be the four bytes just before the footer.
void fix_index_crc(stream_image& s) {
  const uint32_t c = crc(s.data.data() + s.index, s.footer - 4 - s.index);
  for (int i = 0; i < 4; ++i) s.data[s.footer - 4 + i] = static_cast<uint8_t>(c >> (8 * i));
}

// Takes the stored form, words less one, and renews the footer's CRC32 so that a wrong value is
// not refused for its checksum alone.
void set_backward_size(stream_image& s, uint32_t backward) {
  for (int i = 0; i < 4; ++i) s.data[s.footer + 4 + i] = static_cast<uint8_t>(backward >> (8 * i));
  const uint32_t c = crc(s.data.data() + s.footer + 4, 6);
  for (int i = 0; i < 4; ++i) s.data[s.footer + i] = static_cast<uint8_t>(c >> (8 * i));
}

// Four zero bytes between the index's CRC32 and the footer, the backward
// size one word longer to match: the index, read from where the backward
// size puts it, is intact but ends a word before the footer.
void slack_before_footer(stream_image& s) {
  // The footer offset has to move before set_backward_size, which writes through it. For one_block
  // the footer goes from 128 to 132 and the stored size from 2 to 3.
  s.data.insert(s.data.begin() + static_cast<std::ptrdiff_t>(s.footer), 4, 0);
  s.footer += 4;
  set_backward_size(s, static_cast<uint32_t>((s.footer - s.index) / 4 - 1));
}

// The second argument points at the size word, the last four bytes, which is also where the stream
// ends.
int check(const stream_image& s) {
  return kernel_size_word_matches_index(s.data.data(), s.data.data() + s.data.size() - 4);
}

TEST(SizeWordCheck, TheIndexDecidesTheSizeWord) {
  const std::vector<bytes> one_block = {vli(101), vli(7440)};  // 101 bytes padded to 104
  struct Case {
    const char* what;
    std::vector<bytes> records;
    uint32_t blocks_bytes, size_word;
    // Applied to the finished stream; nullptr leaves it intact.
    void (*damage)(stream_image&);
    int matches;
  };
  // Most refusals are built to have one cause. Block bytes of 108 exceed the 104 that the record's
  // 101 rounds up to. A stored backward size of 128 / 4 = 32 claims a 132-byte index, more than
  // precedes the footer; 0xffffffff plus one, times four, is 0 in 32 bits. The bytes 0x90 0xba
  // 0x80 0x00 still decode to 7440, so only their length is wrong. In the wrapping sum, twice 2^63
  // - 1 plus 7442 is 2^64 + 7440.
  const Case cases[] = {
      {"the real size", one_block, 104, 7440, nullptr, 1},
      {"one less", one_block, 104, 7439, nullptr, 0},
      {"one more", one_block, 104, 7441, nullptr, 0},
      {"all ones", one_block, 104, 0xffffffff, nullptr, 0},
      {"no blocks, size 0", {}, 0, 0, nullptr, 1},
      {"two blocks add up", {vli(16), vli(0x80000000), vli(16), vli(0x7fffffff)}, 32, 0xffffffff, nullptr, 1},
      {"a sum past 4 GiB", {vli(16), vli(0x80000000), vli(16), vli(0x80000000)}, 32, 0, nullptr, 0},
      // Summed without the 4 GiB bound, the 64-bit sum wraps to 7440.
      {"a sum that wraps 2^64 to the size word",
       {vli(16), vli(0x7fffffffffffffff), vli(16), vli(0x7fffffffffffffff), vli(16), vli(7442)}, 48, 7440,
       nullptr, 0},
      {"blocks short of the index", one_block, 108, 7440, nullptr, 0},
      {"footer magic", one_block, 104, 7440, [](stream_image& s) { s.data[s.footer + 11] = 'z'; }, 0},
      {"footer CRC32", one_block, 104, 7440, [](stream_image& s) { s.data[s.footer] ^= 1; }, 0},
      {"backward size past the header", one_block, 104, 7440,
       [](stream_image& s) { set_backward_size(s, static_cast<uint32_t>(s.footer / 4)); }, 0},
      {"backward size whose index length wraps", one_block, 104, 7440,
       [](stream_image& s) { set_backward_size(s, 0xffffffff); }, 0},
      {"backward size one word short", one_block, 104, 7440,
       [](stream_image& s) { set_backward_size(s, static_cast<uint32_t>((s.footer - s.index) / 4 - 2)); }, 0},
      {"a zero word between the index and the footer", one_block, 104, 7440, slack_before_footer, 0},
      {"index CRC32", one_block, 104, 7440, [](stream_image& s) { s.data[s.footer - 1] ^= 0x80; }, 0},
      {"index indicator", one_block, 104, 7440,
       [](stream_image& s) { s.data[s.index] = 1, fix_index_crc(s); }, 0},
      {"a VLI not in its shortest form", {vli(101), bytes{0x90, 0xba, 0x80, 0x00}}, 104, 7440, nullptr, 0},
      {"a VLI longer than nine bytes", {vli(101), bytes(9, 0x80)}, 104, 7440, nullptr, 0},
      {"padding not zero", {vli(101), vli(7440)}, 104, 7440,
       [](stream_image& s) { s.data[s.footer - 5] = 1, fix_index_crc(s); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built afresh for each case, so damage never carries over to the next.
    stream_image s = make_stream(c.records, c.blocks_bytes, c.size_word);
    if (c.damage) c.damage(s);
    EXPECT_EQ(c.matches, check(s));
  }
}

// The smallest stream takes 32 bytes: a 12-byte header, an 8-byte index without records and a
// 12-byte footer. 31 is the longest length that must be refused on size alone.
TEST(SizeWordCheck, TooShortForHeaderIndexAndFooter) {
  const bytes nothing(31, 0);
  EXPECT_EQ(0, kernel_size_word_matches_index(nothing.data(), nothing.data() + nothing.size()));
  // The end lies 8 bytes before the start, a difference that would look huge if taken as unsigned.
  EXPECT_EQ(0, kernel_size_word_matches_index(nothing.data() + 8, nothing.data()));
}

TEST(TreeGuard, OnlyATreeCoversAnything) {
  // Bytes 4 to 7 are the tree's total size, big-endian: 64, the length of the array.
  alignas(8) static uint8_t tree[64] = {0xd0, 0x0d, 0xfe, 0xed, 0, 0, 0, 64};
  alignas(8) static uint8_t tag_list[64] = {0, 0, 0, 5, 0x54, 0x41, 0, 1};
  // The stretch bounds are 32 bits wide, so the expected results hold only where the array's
  // address fits in them.
  const uint32_t at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tree));
  struct Case {
    const char* what;
    const void* r2;
    uint32_t start, end;
    int covered;
  };
  // The end is exclusive on both sides: the tree's last byte is at + 63, so a stretch from at + 64
  // misses it. The last two cases use the widest stretch, leaving only the pointer or the missing
  // magic to explain a 0.
  const Case cases[] = {
      {"the stretch holds the tree", tree, at - 16, at + 80, 1},
      {"the stretch ends at the tree's first byte", tree, at - 16, at, 0},
      {"the stretch ends just past it", tree, at - 16, at + 1, 1},
      {"the stretch starts at its last byte", tree, at + 63, at + 100, 1},
      {"the stretch starts just past its end", tree, at + 64, at + 100, 0},
      {"a tag list", tag_list, 0, 0xffffffff, 0},
      {"no tree", nullptr, 0, 0xffffffff, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.covered, stretch_covers_boot_tree(c.r2, c.start, c.end));
  }
}

}  // namespace
