// Every file of the XZ Utils test suite gives the result that EXPECTED.tsv
// lists and, for a stream end, exactly the listed bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sha256.h"
#include "stream_builder.h"
#include "test_files.h"
#include "xz.h"

namespace {

const std::string suite = XZ_SUITE_DIR;

TEST(XzSuite, EveryFileGivesItsExpectedResult) {
  xz_crc32_init();
  const auto rows = read_tsv(suite + "/EXPECTED.tsv");
  ASSERT_GT(rows.size(), 60u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 4u);
    SCOPED_TRACE(row[0]);
    const bytes stream = read_file(suite + "/" + row[0]);
    const decode_outcome got = decode_guarded(stream, 64 * 1024);
    const std::string& expected = row[1];
    // "6,7" allows either.
    bool allowed = false;
    for (const char* c = expected.c_str(); *c; ++c)
      if (*c >= '0' && *c <= '9' && *c - '0' == static_cast<int>(got.ret)) allowed = true;
    EXPECT_TRUE(allowed) << "got " << got.ret << ", expected " << expected;
    if (got.ret == XZ_STREAM_END) {
      EXPECT_EQ(got.out_pos, std::strtoul(row[2].c_str(), nullptr, 10));
      EXPECT_EQ(sha256_hex(got.out.data(), got.out.size()), row[3]);
      EXPECT_LE(got.in_pos, stream.size());
    }
  }
}

// LZMA, then stored with a dictionary reset, then LZMA with new properties
// and no dictionary reset: the chunk sequence of good-1-lzma2-4.xz.
TEST(XzSuite, Lzma2ChunksOfTheCrc64FileDecodeWithoutTheCheck) {
  xz_crc32_init();
  const bytes original = read_file(suite + "/good-1-lzma2-4.xz");
  // One block: a 12-byte header after the stream header, then 407 bytes of
  // LZMA2 data (as `xz -lvv` lists it).
  const bytes data(original.begin() + 24, original.begin() + 24 + 407);
  ASSERT_EQ(data.back(), 0x00) << "the LZMA2 end marker";
  // With check none the output only gives the index its size.
  const bytes stream = build_stream(0x00, {{1, lzma2_filter(original[16]), data, bytes(457)}});
  const decode_outcome got = decode_guarded(stream, 4096);
  ASSERT_EQ(got.ret, XZ_STREAM_END);
  EXPECT_EQ(got.out_pos, 457u);
  EXPECT_EQ(sha256_hex(got.out.data(), got.out.size()),
            "a643326fcc1346e96252c48931c32085ac7e3304adebd2e6e25390108c0b649e");
}

TEST(XzSuite, StopsAtTheFirstStreamsFooter) {
  xz_crc32_init();
  // Two empty streams back to back: decoding ends after the first 32 bytes.
  const bytes stream = read_file(suite + "/good-0cat-empty.xz");
  const decode_outcome got = decode_guarded(stream, 16);
  EXPECT_EQ(got.ret, XZ_STREAM_END);
  EXPECT_EQ(got.in_pos, 32u);
  EXPECT_EQ(got.out_pos, 0u);
}

}  // namespace
