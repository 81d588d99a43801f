/*
 * Loads test files and runs the decoder between guard pages. A guarded_decoder owns one region for
 * input and one for output, and each decode() copies the stream in, runs a fresh decoder and
 * copies the result out. The regions are reused between calls, so one object serves many streams
 * up to its max_input. Failures of the set-up itself abort the process instead of being reported
 * as decode results.
 */
#include "test_files.h"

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
    // Empty fields between tabs are kept, but one after a final tab is not: "a\t\tb" gives three
    // fields, "a\t" gives one.
    std::vector<std::string> fields;
    std::stringstream s(line);
    std::string field;
    while (std::getline(s, field, '\t')) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

guarded_region::guarded_region(size_t size) : size_(size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages. With 4096-byte pages, size 5000 takes 2 pages plus the guard, and
  // start_ lies 8192 - 5000 = 3192 bytes in. Size 0 leaves only the guard page.
  const size_t pages = (size + page - 1) / page;
  mapped_ = (pages + 1) * page;
  void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::abort();
  base_ = static_cast<uint8_t*>(p);
  if (mprotect(base_ + pages * page, page, PROT_NONE) != 0) std::abort();
  start_ = base_ + pages * page - size;
}

guarded_region::~guarded_region() { munmap(base_, mapped_); }

guarded_decoder::guarded_decoder(size_t max_input, size_t out_size) : in_(max_input), out_(out_size) {}

decode_outcome guarded_decoder::decode(const uint8_t* stream, size_t size) {
  if (size > in_.size()) std::abort();
  // A shorter stream is placed at the region's end, so its last byte still touches the guard page.
  uint8_t* in = in_.data() + in_.size() - size;
  if (size) std::memcpy(in, stream, size);
  // Wipes the output of an earlier call, so stale bytes cannot pass for new ones.
  std::memset(out_.data(), 0x5A, out_.size());
  xz_buf b{in, 0, size, out_.data(), 0, out_.size()};
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (!s) std::abort();
  const xz_ret ret = xz_dec_run(s, &b);
  xz_dec_end(s);
  const size_t produced = ret == XZ_STREAM_END ? b.out_pos : out_.size();
  return {ret, b.in_pos, b.out_pos, bytes(out_.data(), out_.data() + produced)};
}

decode_outcome decode_guarded(const bytes& stream, size_t out_size) {
  guarded_decoder d(stream.size(), out_size);
  return d.decode(stream);
}
