/*
 * Loads test inputs and runs the decoder on buffers bordered by inaccessible pages. decode_guarded
 * sizes a guarded_decoder for one stream, whose decode runs it through both buffer pairs by way of
 * decode_in and compares the outcomes. Failures to read a file or set up a run abort the process,
 * while a disagreement between the two runs is a gtest failure. Nothing here calls xz_crc32_init;
 * the tests do that first.
 */
#include "test_files.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::abort();
  }
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<std::vector<std::string>> read_tsv(const std::string& path) {
  std::ifstream f(path);
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::abort();
  }
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(f, line);
  while (std::getline(f, line)) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::stringstream s(line);
    std::string field;
    while (std::getline(s, field, '\t')) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

guarded_region::guarded_region(size_t size, guard_side flush) : size_(size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounded up to whole pages, so only the flush side is exact; the other has slack. With
  // 4096-byte pages, 5000 bytes take two pages plus two guards, and data() is base_ + 7288 when
  // flush after. Size zero leaves the guards adjacent.
  const size_t pages = (size + page - 1) / page;
  mapped_ = (pages + 2) * page;
  void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::abort();
  base_ = static_cast<uint8_t*>(p);
  if (mprotect(base_, page, PROT_NONE) != 0 || mprotect(base_ + (pages + 1) * page, page, PROT_NONE) != 0)
    std::abort();
  start_ = flush == guard_side::before ? base_ + page : base_ + (pages + 1) * page - size;
}

guarded_region::~guarded_region() { munmap(base_, mapped_); }

guarded_decoder::guarded_decoder(size_t max_input, size_t out_size)
    : flush_after_{guard_side::after, guarded_region(max_input, guard_side::after),
                   guarded_region(out_size, guard_side::after)},
      flush_before_{guard_side::before, guarded_region(max_input, guard_side::before),
                    guarded_region(out_size, guard_side::before)} {}

decode_outcome guarded_decoder::decode_in(const buffers& b, const uint8_t* stream, size_t size) {
  // A longer stream would not fit between the guards.
  if (size > b.in.size()) std::abort();
  // The stream lies flush against the guard, however much shorter than the
  // region it is.
  uint8_t* in = b.side == guard_side::before ? b.in.data() : b.in.data() + b.in.size() - size;
  // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
  if (size) std::memcpy(in, stream, size);
  // The buffers are reused between calls, so a fixed fill keeps old output from affecting the
  // comparison in decode.
  std::memset(b.out.data(), 0x5A, b.out.size());
  xz_buf x{in, 0, size, b.out.data(), 0, b.out.size()};
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (!s) std::abort();
  const xz_ret ret = xz_dec_run(s, &x);
  xz_dec_end(s);
  // On an error the whole room is returned, so decode also compares what each run wrote before
  // failing.
  const size_t produced = ret == XZ_STREAM_END ? x.out_pos : b.out.size();
  return {ret, x.in_pos, x.out_pos, bytes(b.out.data(), b.out.data() + produced)};
}

decode_outcome guarded_decoder::decode(const uint8_t* stream, size_t size) {
  const decode_outcome after = decode_in(flush_after_, stream, size);
  const decode_outcome before = decode_in(flush_before_, stream, size);
  // EXPECT rather than ASSERT: the failure is recorded and the caller still gets an outcome.
  EXPECT_TRUE(after.ret == before.ret && after.in_pos == before.in_pos && after.out_pos == before.out_pos &&
              after.out == before.out)
      << "the result depends on where the buffers lie: " << after.ret << " against " << before.ret;
  return after;
}

decode_outcome decode_guarded(const bytes& stream, size_t out_size) {
  guarded_decoder d(stream.size(), out_size);
  return d.decode(stream);
}
