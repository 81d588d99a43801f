// The XZ wrapper with the real decoder over a heap too small for its state:
// the decoder's init fails and the wrapper reports it.
#include <gtest/gtest.h>

#include <string>

#include "decompress.h"

extern "C" {
const uint8_t kernel_payload[4] = {};
const uint8_t kernel_payload_end[1] = {};
[[noreturn]] void halt_with_message(const char*) { abort(); }
void startup_print(const char*) {}
}

namespace {

std::string reported;
void record(const char* message) { reported = message; }

TEST(XzWrapper, HeapTooSmallForTheDecoderStateIsOutOfMemory) {
  alignas(8) static uint8_t area[4096];  // the state takes some 28 KiB
  heap_start = reinterpret_cast<uintptr_t>(area);
  heap_end = heap_start + sizeof area;
  heap_cursor = 0;
  heap_live_count = 0;
  const uint8_t stream[16] = {0xfd, '7', 'z', 'X', 'Z', 0};
  uint8_t output[16];
  reported.clear();
  EXPECT_EQ(-1, unpack_xz_single_call(stream, sizeof stream, output, sizeof output, record));
  EXPECT_EQ("XZ decompressor ran out of memory", reported);
}

}  // namespace
