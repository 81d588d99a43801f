// The XZ wrapper's message for every result a decoder can give, over a fake
// decoder that returns what it is told: also the results the real one never
// gives, which can only mean a fault in the decoder.
#include <gtest/gtest.h>

#include <string>

#include "decompress.h"
#include "xz.h"

struct xz_dec {
  int unused;
};

namespace {

xz_ret next_result;
xz_dec fake_state;

}  // namespace

extern "C" {
const uint8_t kernel_payload[4] = {};
const uint8_t kernel_payload_end[1] = {};
[[noreturn]] void halt_with_message(const char*) { abort(); }
void startup_print(const char*) {}
void xz_crc32_init(void) {}
struct xz_dec* xz_dec_init(enum xz_mode, uint32_t) { return &fake_state; }
enum xz_ret xz_dec_run(struct xz_dec*, struct xz_buf*) { return next_result; }
void xz_dec_end(struct xz_dec*) {}
}

namespace {

std::string reported;
void record(const char* message) { reported = message; }

TEST(XzWrapper, EveryDecoderResultHasItsMessage) {
  const struct {
    xz_ret result;
    const char* message;  // nullptr: success, no message
  } cases[] = {
      {XZ_STREAM_END, nullptr},
      {XZ_MEM_ERROR, "XZ decompressor ran out of memory"},
      {XZ_FORMAT_ERROR, "Input is not in the XZ format (wrong magic bytes)"},
      {XZ_OPTIONS_ERROR, "Input was encoded with settings that are not supported by this XZ decoder"},
      {XZ_DATA_ERROR, "XZ-compressed data is corrupt"},
      {XZ_BUF_ERROR, "XZ-compressed data is corrupt"},
      // Results that single-call decoding of a whole stream cannot give.
      {XZ_OK, "Bug in the XZ decompressor"},
      {XZ_UNSUPPORTED_CHECK, "Bug in the XZ decompressor"},
      {XZ_MEMLIMIT_ERROR, "Bug in the XZ decompressor"},
      {static_cast<xz_ret>(9), "Bug in the XZ decompressor"},
  };
  const uint8_t input[1] = {};
  uint8_t output[1];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    next_result = c.result;
    reported.clear();
    EXPECT_EQ(c.message ? -1 : 0, unpack_xz_single_call(input, sizeof input, output, sizeof output, record));
    EXPECT_EQ(c.message ? c.message : "", reported);
  }
}

}  // namespace
