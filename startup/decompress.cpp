// The decompression driver: decodes the kernel payload in one run straight
// into the kernel destination, which doubles as the decoder's dictionary.
#include "decompress.h"

#include "fatal.h"
#include "xz.h"

namespace {

const char* message_for(enum xz_ret ret) {
  switch (ret) {
    case XZ_MEM_ERROR:
      return "XZ decompressor ran out of memory";
    case XZ_FORMAT_ERROR:
      return "Input is not in the XZ format (wrong magic bytes)";
    case XZ_OPTIONS_ERROR:
      return "Input was encoded with settings that are not supported by this XZ decoder";
    case XZ_DATA_ERROR:
    case XZ_BUF_ERROR:
      return "XZ-compressed data is corrupt";
    default:
      return "Bug in the XZ decompressor";
  }
}

// kernel_size_word: the last four bytes of the input, little-endian, read
// byte by byte since nothing aligns them.
uint32_t read_size_word(const uint8_t* end) {
  return end[-4] | static_cast<uint32_t>(end[-3]) << 8 | static_cast<uint32_t>(end[-2]) << 16 |
         static_cast<uint32_t>(end[-1]) << 24;
}

}  // namespace

extern "C" {

uintptr_t unpack_destination;
uint32_t recorded_machine_type;

int unpack_xz_single_call(const uint8_t* input, uint32_t input_length, uint8_t* output,
                          uint32_t output_limit, unpack_error_callback error) {
  xz_crc32_init();
  struct xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
  if (decoder == nullptr) {
    error("XZ decompressor ran out of memory");
    return -1;
  }
  struct xz_buf buffer = {input, 0, input_length, output, 0, output_limit};
  const enum xz_ret ret = xz_dec_run(decoder, &buffer);
  xz_dec_end(decoder);
  if (ret == XZ_STREAM_END) return 0;
  error(message_for(ret));
  return -1;
}

int decompress_payload(uint8_t* output, uintptr_t heap_start_address, uintptr_t heap_end_address,
                       uint32_t machine_type) {
  unpack_destination = reinterpret_cast<uintptr_t>(output);
  heap_start = heap_start_address;
  heap_end = heap_end_address;
  recorded_machine_type = machine_type;
  startup_print("Uncompressing Quarn...");
  // The stream and kernel_size_word behind it; the decoder stops at the
  // stream's footer. The output is bounded by the size the placement was
  // planned with, so a stream that would write more ends as corrupt data
  // instead of overwriting whatever lies above the kernel.
  const uint32_t length = static_cast<uint32_t>(kernel_payload_end - kernel_payload);
  const uint32_t kernel_size = read_size_word(kernel_payload_end);
  if (unpack_xz_single_call(kernel_payload, length, output, kernel_size, halt_with_message) != 0)
    halt_with_message("decompressor returned an error");
  startup_print(" done, booting the kernel.\n");
  return 0;
}

}  // extern "C"
