// The decoder's memory: within the start-up's budget, taken only from
// heap_alloc, and all of it released by xz_dec_end, also when the heap
// fails.
#include <gtest/gtest.h>

#include "heap_accounting.h"
#include "stream_builder.h"
#include "test_files.h"
#include "xz.h"

namespace {

// Compared with the sum of the sizes allocated since the reset, which heap_free does not lower.
// qemu_test.cpp holds its heap peak to the same number, so the two belong together.
constexpr size_t budget_bytes = 29720;
constexpr int budget_blocks = 3;

bytes image_like_stream() { return read_file(std::string(XZ_STREAMS_DIR) + "/arm-image-blocks.xz"); }

TEST(XzHeap, OneRunStaysWithinTheBudgetAndReleasesEverything) {
  xz_crc32_init();
  const bytes stream = image_like_stream();
  std::vector<uint8_t> out(400 * 1024);
  // The reset clears only the running totals. Live blocks and bytes go on counting, so they are
  // compared with the snapshot taken before.
  heap_reset_figures();
  const heap_figures before = heap_snapshot();
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  ASSERT_NE(s, nullptr);
  xz_buf b{stream.data(), 0, stream.size(), out.data(), 0, out.size()};
  EXPECT_EQ(xz_dec_run(s, &b), XZ_STREAM_END);
  const heap_figures during = heap_snapshot();
  xz_dec_end(s);
  const heap_figures after = heap_snapshot();

  EXPECT_LE(during.blocks, budget_blocks);
  EXPECT_LE(during.bytes, budget_bytes);
  EXPECT_EQ(during.bytes % 8, 0u) << "a block size that is a multiple of 8 loses nothing to alignment";
  // Decoding itself allocates nothing: everything comes from xz_dec_init.
  EXPECT_EQ(during.live_blocks - before.live_blocks, during.blocks);
  EXPECT_EQ(after.live_blocks, before.live_blocks);
  EXPECT_EQ(after.live_bytes, before.live_bytes);
  std::printf("decoder heap: %d block(s), %zu bytes\n", during.blocks, during.bytes);
}

TEST(XzHeap, StateServesOneRunAfterAnother) {
  xz_crc32_init();
  const std::string dir = XZ_STREAMS_DIR;
  struct run_case {
    const char* name;
    bytes stream;
    bytes expected;
  };
  // A chunk whose literals read the model's last probability: every run
  // must find it reset, not as the run before left it.
  const bytes last_probability = read_file(dir + "/chunk-last-probability.in");
  const run_case cases[] = {
      {"image-like", image_like_stream(), read_file(dir + "/arm.in")},
      {"the model's last probability, lc = 0 and lp = 4",
       build_stream(0x01, {{1, lzma2_filter(0), read_file(dir + "/chunk-last-probability.lzma2"), last_probability}}),
       last_probability},
  };
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(c.expected.size());
    xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(s, nullptr);
    for (int run = 0; run < 3; ++run) {
      xz_buf b{c.stream.data(), 0, c.stream.size(), out.data(), 0, out.size()};
      ASSERT_EQ(xz_dec_run(s, &b), XZ_STREAM_END) << "run " << run;
      EXPECT_EQ(out, c.expected);
    }
    xz_dec_end(s);
  }
}

TEST(XzHeap, FailedAllocationGivesNullAndLeaksNothing) {
  const heap_figures before = heap_snapshot();
  // The countdown stays at 0, so allocations go on failing until -1 turns this off. The check in
  // between is an EXPECT, because an ASSERT would return early and leave later tests without a
  // heap.
  heap_fail_after(0);
  EXPECT_EQ(xz_dec_init(XZ_SINGLE, 0), nullptr);
  heap_fail_after(-1);
  EXPECT_EQ(heap_snapshot().live_blocks, before.live_blocks);
  // Ending a null state must do no harm.
  xz_dec_end(nullptr);
}

}  // namespace
