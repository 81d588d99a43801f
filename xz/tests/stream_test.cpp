// Streams made by the xz command decode to exactly their inputs, within
// exactly the room the caller gives.
#include <gtest/gtest.h>

#include <cstdint>

#include "manifest.h"
#include "test_files.h"
#include "xz.h"

namespace {

class XzStreams : public ::testing::Test {
 protected:
  // Runs before each test, so a test picked alone by a filter still has CRC32 ready before its
  // first decode.
  void SetUp() override { xz_crc32_init(); }
  static const std::vector<made_stream>& streams() {
    // Built on first use and then shared by the tests, so made_streams() runs once per process.
    static const std::vector<made_stream> all = made_streams();
    return all;
  }
};

TEST_F(XzStreams, EveryStreamDecodesToItsInputInExactlyItsRoom) {
  // An empty or shortened list would let the loops below pass without checking much.
  ASSERT_GT(streams().size(), 40u);
  for (const made_stream& m : streams()) {
    SCOPED_TRACE(m.name);
    const decode_outcome got = decode_guarded(m.stream, m.input.size());
    // Fatal on failure, because after an error the outcome holds the whole room instead of decoded
    // bytes.
    ASSERT_EQ(got.ret, XZ_STREAM_END);
    EXPECT_EQ(got.in_pos, m.stream.size());
    EXPECT_EQ(got.out_pos, m.input.size());
    EXPECT_TRUE(got.out == m.input);
  }
}

TEST_F(XzStreams, OneByteTooLittleRoomIsABufferErrorAndNothingIsWrittenPastIt) {
  // The room ends at a guard page: a write past it would fault.
  for (const made_stream& m : streams()) {
    // For an empty input, size() - 1 would wrap around to the largest size_t.
    if (m.input.empty()) continue;
    SCOPED_TRACE(m.name);
    EXPECT_EQ(decode_guarded(m.stream, m.input.size() - 1).ret, XZ_BUF_ERROR);
  }
}

TEST_F(XzStreams, NoRoomAtAllForANonEmptyStream) {
  for (const made_stream& m : streams()) {
    // An empty input fits in no room, so it would not give the buffer error.
    if (m.input.empty() || !m.small) continue;
    SCOPED_TRACE(m.name);
    EXPECT_EQ(decode_guarded(m.stream, 0).ret, XZ_BUF_ERROR);
  }
}

// A room of 2^32 - 1 bytes, far more than any stream holds: the decoder
// writes only what the stream holds.
TEST_F(XzStreams, UnlimitedRoomGetsOnlyTheStreamsOutput) {
  for (const made_stream& m : streams()) {
    SCOPED_TRACE(m.name);
    guarded_region in(m.stream.size());
    guarded_region out(m.input.size());
    std::copy(m.stream.begin(), m.stream.end(), in.data());
    xz_buf b{in.data(), 0, in.size(), out.data(), 0, UINT32_MAX};
    xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(xz_dec_run(s, &b), XZ_STREAM_END);
    xz_dec_end(s);
    EXPECT_EQ(b.out_pos, m.input.size());
    EXPECT_TRUE(std::equal(m.input.begin(), m.input.end(), out.data()));
  }
}

// As in the image: the size word follows the stream and is never consumed.
TEST_F(XzStreams, BytesAfterTheFooterAreLeftAlone) {
  for (const made_stream& m : streams()) {
    if (!m.small) continue;
    SCOPED_TRACE(m.name);
    bytes input = m.stream;
    for (uint8_t byte : {0x14u, 0xABu, 0x89u, 0x01u}) input.push_back(byte);
    const decode_outcome got = decode_guarded(input, m.input.size());
    EXPECT_EQ(got.ret, XZ_STREAM_END);
    // The position stops four bytes short of input.size(), right after the footer.
    EXPECT_EQ(got.in_pos, m.stream.size());
  }
}

TEST_F(XzStreams, PositionsStartWhereTheCallerSays) {
  for (const made_stream& m : streams()) {
    if (!m.small) continue;
    SCOPED_TRACE(m.name);
    bytes in(3, 0xEE);
    in.insert(in.end(), m.stream.begin(), m.stream.end());
    bytes out(m.input.size() + 5, 0x77);
    // The sizes count from the start of each buffer, not from the position. With a 10-byte input,
    // out holds 15 bytes and out_pos moves from 5 to 15.
    xz_buf b{in.data(), 3, in.size(), out.data(), 5, out.size()};
    xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(xz_dec_run(s, &b), XZ_STREAM_END);
    xz_dec_end(s);
    EXPECT_EQ(b.in_pos, in.size());
    EXPECT_EQ(b.out_pos, out.size());
    EXPECT_TRUE(std::equal(m.input.begin(), m.input.end(), out.begin() + 5));
    // The filler before the starting position must survive, which shows that output begins at
    // out_pos and not at the buffer's start.
    EXPECT_EQ(bytes(out.begin(), out.begin() + 5), bytes(5, 0x77));
  }
}

// Streams that the xz command finds corrupt, altered where a check of the
// decoder could let them through, give the error their row lists.
TEST_F(XzStreams, RefusedStreamsGiveTheirError) {
  const std::vector<refused_stream> refused = refused_streams();
  ASSERT_FALSE(refused.empty());
  for (const refused_stream& m : refused) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(static_cast<int>(decode_guarded(m.stream, m.input_size).ret), m.expected);
  }
}

TEST_F(XzStreams, ErrorsLeaveThePositionsAsTheyWere) {
  const made_stream& m = streams().front();
  bytes in = m.stream;
  // Without its last byte the footer is incomplete, so the failure comes only at the very end of
  // the stream. Both positions must still read 0 afterwards, not how far decoding got.
  in.resize(in.size() - 1);
  bytes out(16);
  xz_buf b{in.data(), 0, in.size(), out.data(), 0, out.size()};
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(xz_dec_run(s, &b), XZ_DATA_ERROR);
  xz_dec_end(s);
  EXPECT_EQ(b.in_pos, 0u);
  EXPECT_EQ(b.out_pos, 0u);
}

}  // namespace
