// Decodes one .xz stream alternately with our single-call decoder and with
// liblzma's lzma_stream_buffer_decode, into output buffers of the same size,
// and prints the median output rate of each, their ratio and our heap use.
//   xz_bench STREAM.xz [RUNS]
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "heap_accounting.h"
#include "xz.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Takes a copy because it sorts: 7 values give v[3], 8 give the mean of v[3] and v[4].
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s STREAM.xz [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  std::ifstream f(argv[1], std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A file that could not be opened also yields no bytes, so this check covers both cases.
  if (stream.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }

  // The output size, from liblzma's view of the stream.
  std::vector<uint8_t> reference(512u << 20);
  // The largest value lifts liblzma's memory limit.
  uint64_t memlimit = UINT64_MAX;
  size_t in_pos = 0, out_pos = 0;
  // Output beyond the 512 MiB reference buffer makes this call fail and ends the benchmark.
  if (lzma_stream_buffer_decode(&memlimit, 0, nullptr, stream.data(), &in_pos, stream.size(), reference.data(),
                                &out_pos, reference.size()) != LZMA_OK) {
    std::fprintf(stderr, "liblzma cannot decode %s\n", argv[1]);
    return 1;
  }
  const size_t size = out_pos;
  reference.resize(size);
  // Filling both buffers writes every byte now, which keeps first-touch page faults out of the
  // timed spans.
  std::vector<uint8_t> ours(size, 1);
  std::vector<uint8_t> theirs(size, 1);

  // The table is zero until this runs, and the decoder's CRC checks depend on it.
  xz_crc32_init();
  std::vector<double> ours_mbs, theirs_mbs;
  size_t heap_bytes = 0;
  int heap_blocks = 0;
  for (int run = 0; run < runs; ++run) {
    heap_reset_figures();
    // The span includes creating and releasing the state, since liblzma's single call also sets up
    // and frees its own decoder.
    auto t0 = clock_type::now();
    xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
    xz_buf b{stream.data(), 0, stream.size(), ours.data(), 0, ours.size()};
    // A null state is reported as a memory error, and xz_dec_end accepts null.
    const xz_ret ret = s ? xz_dec_run(s, &b) : XZ_MEM_ERROR;
    xz_dec_end(s);
    auto t1 = clock_type::now();
    // Overwritten in each run, so the report shows the last run's figures.
    heap_bytes = heap_snapshot().bytes;
    heap_blocks = heap_snapshot().blocks;
    if (ret != XZ_STREAM_END || b.out_pos != size || std::memcmp(ours.data(), reference.data(), size) != 0) {
      std::fprintf(stderr, "our decoder failed: result %d, %zu bytes\n", ret, b.out_pos);
      return 1;
    }
    // Decimal megabytes of output per second: 50,000,000 bytes in 0.25 s give 200.
    ours_mbs.push_back(size / std::chrono::duration<double>(t1 - t0).count() / 1e6);

    memlimit = UINT64_MAX;
    // The previous call advanced both positions; without this reset it would find no input left.
    in_pos = out_pos = 0;
    t0 = clock_type::now();
    const lzma_ret lret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, stream.data(), &in_pos, stream.size(),
                                                    theirs.data(), &out_pos, theirs.size());
    t1 = clock_type::now();
    // Only the status and size are checked here, as the reference bytes came from this same
    // liblzma call.
    if (lret != LZMA_OK || out_pos != size) {
      std::fprintf(stderr, "liblzma failed: %d\n", lret);
      return 1;
    }
    theirs_mbs.push_back(size / std::chrono::duration<double>(t1 - t0).count() / 1e6);
  }
  const double a = median(ours_mbs), b = median(theirs_mbs);
  std::printf("stream: %zu bytes -> %zu bytes, %d runs each, alternating\n", stream.size(), size, runs);
  std::printf("ours (single call):          %8.1f MB/s median\n", a);
  std::printf("liblzma (stream_buffer):     %8.1f MB/s median\n", b);
  // A ratio above 1 means our decoder was faster.
  std::printf("ratio ours / liblzma:        %8.3f\n", a / b);
  std::printf("our heap: %zu bytes in %d block(s)\n", heap_bytes, heap_blocks);
  return 0;
}
