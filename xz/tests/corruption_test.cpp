// Cut short or changed anywhere, a small stream gives an error code or, where
// a change cannot be detected, the right output; the decoder never reads or
// writes outside the caller's buffers (both end at guard pages).
#include <gtest/gtest.h>

#include <cstdio>

#include "manifest.h"
#include "test_files.h"
#include "xz.h"

namespace {

bool has_crc32(const bytes& stream) { return stream.size() > 7 && stream[7] == 0x01; }

// What a changed stream may give: an error, or the original output when the
// change is in a place that carries no information (such as the dictionary
// size of a stream shorter than any dictionary). Without a check, changed
// data may also decode to other bytes.
void expect_sound(const decode_outcome& got, const made_stream& m, size_t changed_at) {
  switch (got.ret) {
    case XZ_STREAM_END:
      if (has_crc32(m.stream)) {
        EXPECT_TRUE(got.out == m.input) << "undetected change at " << changed_at;
      }
      break;
    case XZ_FORMAT_ERROR:
      EXPECT_LT(changed_at, 6u) << "only the magic bytes make a format error";
      break;
    case XZ_OPTIONS_ERROR:
    case XZ_DATA_ERROR:
    case XZ_BUF_ERROR:
      break;
    default:
      ADD_FAILURE() << "result " << got.ret << " for a change at " << changed_at;
  }
}

class XzCorruption : public ::testing::Test {
 protected:
  void SetUp() override { xz_crc32_init(); }
};

TEST_F(XzCorruption, EveryTruncationIsADataError) {
  for (const made_stream& m : made_streams(true)) {
    SCOPED_TRACE(m.name);
    guarded_decoder d(m.stream.size(), m.input.size());
    for (size_t size = 0; size < m.stream.size(); ++size)
      ASSERT_EQ(d.decode(m.stream.data(), size).ret, XZ_DATA_ERROR) << "cut to " << size;
  }
}

TEST_F(XzCorruption, EveryByteChangedIsCaughtOrHarmless) {
  for (const made_stream& m : made_streams(true)) {
    SCOPED_TRACE(m.name);
    guarded_decoder d(m.stream.size(), m.input.size());
    bytes changed = m.stream;
    for (size_t at = 0; at < changed.size(); ++at) {
      for (uint8_t flip : {0x01u, 0x10u, 0x80u, 0xFFu}) {
        changed[at] = m.stream[at] ^ flip;
        expect_sound(d.decode(changed), m, at);
        changed[at] = m.stream[at];
      }
    }
  }
}

TEST_F(XzCorruption, EveryValueOfEveryByteOfTheSmallestStreams) {
  for (const made_stream& m : made_streams(true)) {
    if (m.stream.size() > 64) continue;
    SCOPED_TRACE(m.name);
    guarded_decoder d(m.stream.size(), m.input.size() + 16);
    bytes changed = m.stream;
    int accepted = 0;
    for (size_t at = 0; at < changed.size(); ++at) {
      for (unsigned value = 0; value < 256; ++value) {
        if (value == m.stream[at]) continue;
        changed[at] = static_cast<uint8_t>(value);
        const decode_outcome got = d.decode(changed);
        expect_sound(got, m, at);
        if (got.ret == XZ_STREAM_END) ++accepted;
      }
      changed[at] = m.stream[at];
    }
    std::printf("%s: %d of %zu changes decode to the same output\n", m.name.c_str(), accepted,
                m.stream.size() * 255);
  }
}

}  // namespace
