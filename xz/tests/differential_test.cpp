// Differential against liblzma: streams that liblzma makes from generated
// inputs, over its presets, dictionary sizes, literal and position settings,
// block layouts, checks and the ARM filter, decode with our decoder to the
// same bytes as with liblzma's own, in exactly their room.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <string>

#include "test_files.h"
#include "xz.h"

namespace {

constexpr size_t KiB = 1024;
constexpr size_t MiB = 1024 * KiB;

// The state must not be zero: shifts and XORs would keep it zero for good.
struct xorshift {
  uint64_t s;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

enum class kind { random, zeros, text, arm, skewed };

// The same kind, size and seed give the same bytes, so a failure can be repeated. The loops below
// may run past the size by part of a word, which the spare 64 bytes hold and the last resize cuts
// off.
bytes generate(kind k, size_t size, uint64_t seed = 1) {
  xorshift r{seed * 0x9E3779B97F4A7C15ull + 1};
  bytes out;
  out.reserve(size + 64);
  static const char* const words[] = {"boot ", "image ", "kernel ", "the ", "of ", "page ", "table ", "stream ",
                                      "block ", "a ", "decode ", "match ", "literal ", "cache ", "\n", "memory "};
  switch (k) {
    case kind::random:
      while (out.size() < size) out.push_back(static_cast<uint8_t>(r.next() >> 24));
      break;
    case kind::zeros:
      out.resize(size);
      break;
    case kind::text:
      while (out.size() < size)
        for (const char* w = words[r.next() % 16]; *w; ++w) out.push_back(static_cast<uint8_t>(*w));
      break;
    // 40 equally likely values carry about 5.3 bits a byte, so this shrinks to about two thirds
    // but offers few long matches.
    case kind::skewed:
      while (out.size() < size) out.push_back(static_cast<uint8_t>(r.next() % 40 + 'A'));
      break;
    case kind::arm: {
      // A32-like words: a fifth BL instructions to a few dozen functions.
      uint32_t functions[40];
      // Targets are word-aligned offsets within the input. The + 1 keeps the modulus from being
      // zero for an empty input.
      for (uint32_t& f : functions) f = static_cast<uint32_t>(r.next() % (size + 1)) & ~3u;
      static const uint32_t common[] = {0xE1A00000, 0xE92D4010, 0xE8BD8010, 0xE12FFF1E, 0xE3A00000, 0xE5900000};
      while (out.size() < size) {
        const uint32_t pos = static_cast<uint32_t>(out.size());
        // One draw decides the whole word: its remainder by 5 picks the sort of instruction and
        // higher bits fill in the fields. A BL at 0x200 to 0x100 gets (0x100 - 0x208) >> 2, masked
        // to 0xFFFFBE, which is -0x42 in 24 bits.
        const uint64_t pick = r.next();
        uint32_t word;
        if (pick % 5 == 0)
          word = 0xEB000000 | (((functions[(pick >> 8) % 40] - (pos + 8)) >> 2) & 0xFFFFFF);
        else if (pick % 5 < 3)
          word = common[(pick >> 8) % 6] | static_cast<uint32_t>((pick >> 16) % 16) << 12;
        else
          word = 0xE59F0000 | static_cast<uint32_t>((pick >> 16) % 16) << 12 | static_cast<uint32_t>((pick >> 24) % 1024) * 4;
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(word >> (8 * i)));
      }
      break;
    }
  }
  out.resize(size);
  return out;
}

// For lc, lp and pb, -1 keeps the preset's value, because 0 is itself a valid setting.
struct encoding {
  uint32_t preset = 6;
  uint32_t dict_size = 0;  // 0: the preset's
  int lc = -1, lp = -1, pb = -1;
  bool arm = false;
  lzma_check check = LZMA_CHECK_CRC32;
  size_t block_size = 0;  // 0: one block
};

bytes encode(const bytes& input, const encoding& e) {
  lzma_options_lzma options;
  // lzma_lzma_preset returns true on failure, not on success.
  if (lzma_lzma_preset(&options, e.preset)) ADD_FAILURE() << "preset " << e.preset;
  if (e.dict_size) options.dict_size = e.dict_size;
  if (e.lc >= 0) options.lc = static_cast<uint32_t>(e.lc);
  if (e.lp >= 0) options.lp = static_cast<uint32_t>(e.lp);
  if (e.pb >= 0) options.pb = static_cast<uint32_t>(e.pb);
  // Room for two filters and the terminator that liblzma looks for. LZMA2 has to be the last
  // filter, so ARM goes in front of it.
  lzma_filter filters[3];
  int n = 0;
  if (e.arm) filters[n++] = {LZMA_FILTER_ARM, nullptr};
  filters[n++] = {LZMA_FILTER_LZMA2, &options};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};

  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_stream_encoder(&s, filters, e.check), LZMA_OK);
  // Half as much again plus 64 KiB covers headers and index even for random data in 1000-byte
  // blocks. If the room ran out, lzma_code would stop with an error and the check for
  // LZMA_STREAM_END below would fail.
  bytes out(input.size() + input.size() / 2 + 64 * KiB);
  s.next_out = out.data();
  s.avail_out = out.size();
  size_t fed = 0;
  for (;;) {
    // With 1000-byte blocks, 307203 bytes make 307 full pieces and one of 203. An empty input
    // gives one piece of no bytes, which goes straight to LZMA_FINISH.
    const size_t piece = e.block_size ? std::min(e.block_size, input.size() - fed) : input.size() - fed;
    s.next_in = input.data() + fed;
    s.avail_in = piece;
    fed += piece;
    // LZMA_FULL_FLUSH ends the block and leaves the stream open. The last piece gets LZMA_FINISH
    // instead, so no flush comes before the end.
    const lzma_action action = fed == input.size() ? LZMA_FINISH : LZMA_FULL_FLUSH;
    lzma_ret ret;
    // LZMA_OK means that work remains, and liblzma requires the same action until it reports
    // LZMA_STREAM_END, which here ends a flush as well as the stream.
    do ret = lzma_code(&s, action);
    while (ret == LZMA_OK);
    EXPECT_EQ(ret, LZMA_STREAM_END);
    if (action == LZMA_FINISH) break;
  }
  out.resize(s.total_out);
  lzma_end(&s);
  return out;
}

void expect_same_as_liblzma(const bytes& input, const encoding& e) {
  xz_crc32_init();
  const bytes stream = encode(input, e);
  // The extra byte lets output that is too long show up as a difference and gives an empty input a
  // buffer too.
  bytes reference(input.size() + 1);
  uint64_t memlimit = UINT64_MAX;
  size_t in_pos = 0, out_pos = 0;
  ASSERT_EQ(lzma_stream_buffer_decode(&memlimit, 0, nullptr, stream.data(), &in_pos, stream.size(), reference.data(),
                                      &out_pos, reference.size()),
            LZMA_OK);
  reference.resize(out_pos);
  // liblzma's own round trip is checked first, so a mistake in generating or encoding is not
  // blamed on our decoder.
  ASSERT_TRUE(reference == input);

  const decode_outcome got = decode_guarded(stream, input.size());
  ASSERT_EQ(got.ret, XZ_STREAM_END);
  EXPECT_EQ(got.in_pos, stream.size());
  EXPECT_TRUE(got.out == reference) << "output differs from liblzma's";
  // One byte less room must be reported, not overrun. An empty input is left out because its size
  // less one would wrap around.
  if (!input.empty()) EXPECT_EQ(decode_guarded(stream, input.size() - 1).ret, XZ_BUF_ERROR);
}

const char* kind_name(kind k) {
  switch (k) {
    case kind::random: return "random";
    case kind::zeros: return "zeros";
    case kind::text: return "text";
    case kind::arm: return "arm";
    case kind::skewed: return "skewed";
  }
  return "?";
}

// Presets 0 to 9, plain and extreme, on each kind of input, with and without
// the ARM filter.
class XzPresets : public ::testing::TestWithParam<uint32_t> {};

TEST_P(XzPresets, EveryKindOfInput) {
  for (kind k : {kind::text, kind::arm, kind::random, kind::zeros}) {
    SCOPED_TRACE(kind_name(k));
    const bytes input = generate(k, k == kind::random ? 50 * KiB : 200 * KiB);
    encoding e;
    e.preset = GetParam();
    expect_same_as_liblzma(input, e);
    // The settings carry over, so the second pass differs from the first in both the filter and
    // the missing check.
    e.arm = true;
    e.check = LZMA_CHECK_NONE;
    expect_same_as_liblzma(input, e);
  }
}

// LZMA_PRESET_EXTREME is a flag combined with a level, not a level of its own.
INSTANTIATE_TEST_SUITE_P(Presets, XzPresets,
                         ::testing::Values(0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 0u | LZMA_PRESET_EXTREME,
                                           6u | LZMA_PRESET_EXTREME, 9u | LZMA_PRESET_EXTREME));

TEST(XzDifferential, DictionarySizesFrom4KiBTo64MiB) {
  const bytes input = generate(kind::text, 600 * KiB, 2);
  // The 600 KiB input is longer than the first four dictionaries, which limit how far back matches
  // reach, and fits whole in the others. 6 KiB and 96 KiB are sizes halfway between powers of two,
  // which LZMA2 can also express.
  for (uint32_t dict : {4 * KiB, 6 * KiB, 64 * KiB, 96 * KiB, 1 * MiB, 32 * MiB, 64 * MiB}) {
    SCOPED_TRACE(dict);
    encoding e;
    e.dict_size = dict;
    expect_same_as_liblzma(input, e);
  }
}

TEST(XzDifferential, EveryLiteralAndPositionSetting) {
  const bytes arm = generate(kind::arm, 48 * KiB, 3);
  const bytes text = generate(kind::text, 48 * KiB, 3);
  // LZMA2 allows lc + lp up to 4, which gives 15 pairs, and with five values of pb 75 settings,
  // each tried on both inputs.
  for (int lc = 0; lc <= 4; ++lc)
    for (int lp = 0; lc + lp <= 4; ++lp)
      for (int pb = 0; pb <= 4; ++pb) {
        SCOPED_TRACE(testing::Message() << "lc=" << lc << " lp=" << lp << " pb=" << pb);
        encoding e;
        e.preset = 2;
        e.lc = lc;
        e.lp = lp;
        e.pb = pb;
        expect_same_as_liblzma(text, e);
        e.arm = true;
        expect_same_as_liblzma(arm, e);
      }
}

TEST(XzDifferential, SeveralBlocksWithAndWithoutTheArmFilter) {
  for (kind k : {kind::arm, kind::text, kind::random}) {
    const bytes input = generate(k, 300 * KiB + 3, 4);
    // 4097 and 100 KiB + 1 are no multiples of 4, so later blocks start off a word boundary in the
    // whole output while the ARM filter counts from the block's start. The last one cuts the input
    // into exactly three equal blocks.
    for (size_t block : {size_t{1000}, size_t{4097}, size_t{64 * KiB}, size_t{100 * KiB + 1}}) {
      for (bool arm : {false, true}) {
        for (lzma_check check : {LZMA_CHECK_NONE, LZMA_CHECK_CRC32}) {
          SCOPED_TRACE(testing::Message() << kind_name(k) << " block " << block << " arm " << arm << " check " << check);
          encoding e;
          e.preset = 1;
          e.arm = arm;
          e.check = check;
          e.block_size = block;
          expect_same_as_liblzma(input, e);
        }
      }
    }
  }
}

TEST(XzDifferential, EmptyAndOneByteInputs) {
  // The sizes lie around one ARM word: below 4 bytes there is no whole word to convert, and 5
  // leaves a tail of one byte.
  for (size_t size : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{5}})
    for (bool arm : {false, true})
      for (lzma_check check : {LZMA_CHECK_NONE, LZMA_CHECK_CRC32}) {
        SCOPED_TRACE(testing::Message() << size << " bytes, arm " << arm << " check " << check);
        encoding e;
        e.arm = arm;
        e.check = check;
        expect_same_as_liblzma(generate(kind::arm, size, 5), e);
      }
}

// LZMA2 cuts chunks at 2 MiB of output and 64 KiB of compressed data, and
// stores incompressible data in chunks of at most 64 KiB.
TEST(XzDifferential, SizesAroundTheChunkLimits) {
  struct sized {
    kind k;
    size_t size;
  };
  // Zeros compress so far that the output limit comes first, while random bytes end up stored. The
  // skewed input makes about 340 KiB of compressed data from 512 KiB, so there the 64 KiB limit
  // cuts the chunks.
  for (const sized s : {sized{kind::zeros, 2 * MiB - 1}, sized{kind::zeros, 2 * MiB}, sized{kind::zeros, 2 * MiB + 1},
                        sized{kind::zeros, 4 * MiB + 1}, sized{kind::text, 2 * MiB + 1}, sized{kind::arm, 2 * MiB + 5},
                        sized{kind::random, 64 * KiB - 1}, sized{kind::random, 64 * KiB},
                        sized{kind::random, 64 * KiB + 1}, sized{kind::random, 128 * KiB + 1},
                        sized{kind::skewed, 512 * KiB + 7}}) {
    SCOPED_TRACE(testing::Message() << kind_name(s.k) << " " << s.size);
    encoding e;
    e.arm = s.k == kind::arm;
    expect_same_as_liblzma(generate(s.k, s.size, 6), e);
  }
}

}  // namespace
