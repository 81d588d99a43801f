// Test inputs on disk, and decoding with the bytes on either side of the
// caller's buffers made inaccessible, so that a read or write out of bounds
// faults on the ARM target as it does under ASan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xz.h"

using bytes = std::vector<uint8_t>;

bytes read_file(const std::string& path);
// The rows of a tab-separated file after its header line.
std::vector<std::vector<std::string>> read_tsv(const std::string& path);

// `size` bytes between two pages that cannot be accessed, flush against the
// page after them or the page before them.
enum class guard_side { after, before };

class guarded_region {
 public:
  explicit guarded_region(size_t size, guard_side flush = guard_side::after);
  ~guarded_region();
  guarded_region(const guarded_region&) = delete;
  guarded_region& operator=(const guarded_region&) = delete;
  uint8_t* data() const { return start_; }
  size_t size() const { return size_; }

 private:
  uint8_t* base_;
  size_t mapped_;
  uint8_t* start_;
  size_t size_;
};

struct decode_outcome {
  xz_ret ret;
  size_t in_pos;
  size_t out_pos;
  bytes out;  // the out_pos bytes written (all of the room on an error)
};

// Decodes with buffers between guard pages: the input is exactly the given
// bytes, the output room exactly out_size bytes. Each stream is decoded
// twice, once with both buffers flush against the guard after them and once
// against the guard before them, and both runs must agree. One xz_dec_init,
// run and end per run.
class guarded_decoder {
 public:
  guarded_decoder(size_t max_input, size_t out_size);
  decode_outcome decode(const uint8_t* stream, size_t size);
  decode_outcome decode(const bytes& stream) { return decode(stream.data(), stream.size()); }

 private:
  struct buffers {
    guard_side side;
    guarded_region in;
    guarded_region out;
  };
  static decode_outcome decode_in(const buffers& b, const uint8_t* stream, size_t size);
  buffers flush_after_;
  buffers flush_before_;
};

decode_outcome decode_guarded(const bytes& stream, size_t out_size);
