// The decoder as the image builds it, counted instruction by instruction
// (the PMU's instructions-retired event, exact under QEMU -icount shift=0)
// on a record that QEMU places at record_address: magic "XZQT", stream size,
// output size, output CRC32, the stream, then the size word. Decodes it in
// one call as the start-up does, then runs the CRC32 and the ARM filter
// over the output again in the decoder's own pieces, so that their counts
// are those of the passes inside the call (the filter's work depends only
// on which words are BL instructions, and undoing it leaves their top bytes
// as they are). Prints key=hex lines through semihosting and exits with 0
// when the output was right.
#include <stddef.h>
#include <stdint.h>

#include "arm_branch_filter.h"
#include "bare_heap.h"
#include "test_record.h"
#include "crc32.h"
#include "xz.h"

namespace {

constexpr uintptr_t record_address = 0x41000000;
constexpr uintptr_t output_address = 0x42000000;
constexpr size_t finish_piece = 64 * 1024;     // as the stream decoder finishes a block
constexpr uint32_t stack_paint = 0x5AC3A55C;
constexpr size_t stack_painted = 4096;  // below the caller's frame

void start_instruction_count() {
  uint32_t pmcr;
  asm volatile("mrc p15, 0, %0, c9, c12, 0" : "=r"(pmcr));
  asm volatile("mcr p15, 0, %0, c9, c12, 0" ::"r"(pmcr | 3u));  // enable, event counters to zero
  asm volatile("mcr p15, 0, %0, c9, c12, 5" ::"r"(0u));         // counter 0
  asm volatile("mcr p15, 0, %0, c9, c13, 1" ::"r"(0x08u));      // instructions retired
  asm volatile("mcr p15, 0, %0, c9, c12, 1" ::"r"(1u));         // count
}

uint32_t instruction_count() {
  uint32_t n;
  asm volatile("mrc p15, 0, %0, c9, c13, 2" : "=r"(n)::"memory");
  return n;
}

void semihost_write(const char* text) {
  register uint32_t op asm("r0") = 0x04;  // SYS_WRITE0
  register const char* arg asm("r1") = text;
  asm volatile("svc 0x123456" : "+r"(op) : "r"(arg) : "memory");
}

void print_hex(const char* key, uint32_t value) {
  char line[64];
  size_t n = 0;
  while (key[n] && n < 40) {
    line[n] = key[n];
    ++n;
  }
  line[n++] = '=';
  line[n++] = '0';
  line[n++] = 'x';
  for (int shift = 28; shift >= 0; shift -= 4) line[n++] = "0123456789abcdef"[(value >> shift) & 0xF];
  line[n++] = '\n';
  line[n] = 0;
  semihost_write(line);
}

uintptr_t stack_pointer() {
  uintptr_t sp;
  asm volatile("mov %0, sp" : "=r"(sp));
  return sp;
}

[[gnu::noinline]] void paint_stack(uintptr_t below) {
  uint32_t* p = reinterpret_cast<uint32_t*>(below - stack_painted);
  for (size_t i = 0; i < stack_painted / 4 - 32; ++i) p[i] = stack_paint;
}

size_t stack_depth(uintptr_t below) {
  const uint32_t* p = reinterpret_cast<const uint32_t*>(below - stack_painted);
  size_t i = 0;
  while (i < stack_painted / 4 && p[i] == stack_paint) ++i;
  return stack_painted - 4 * i;
}

}  // namespace

extern "C" {

int test_main() {
  test_record record;
  if (!read_test_record(record_address, &record)) return 10;
  const uint32_t output_size = record.output_size;
  uint8_t* out = reinterpret_cast<uint8_t*>(output_address);

  start_instruction_count();
  uint32_t t0 = instruction_count();
  xz_crc32_init();
  const uint32_t crc_init = instruction_count() - t0;
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (!s) return 11;
  xz_buf b{record.stream, 0, record.stream_size + 4, out, 0, 0xFFFFFFFF};
  const uintptr_t sp = stack_pointer();
  paint_stack(sp);
  t0 = instruction_count();
  const xz_ret ret = xz_dec_run(s, &b);
  const uint32_t run = instruction_count() - t0;
  const size_t depth = stack_depth(sp);
  xz_dec_end(s);
  if (ret != XZ_STREAM_END) return 20 + ret;
  if (b.out_pos != output_size) return 13;

  t0 = instruction_count();
  uint32_t crc = 0;
  for (size_t done = 0; done < output_size; done += finish_piece) {
    const size_t piece = output_size - done < finish_piece ? output_size - done : finish_piece;
    crc = xz::crc32_update(crc, out + done, piece);
  }
  const uint32_t crc_pass = instruction_count() - t0;
  if (crc != record.output_crc) return 14;

  t0 = instruction_count();
  for (size_t done = 0; done < output_size; done += finish_piece) {
    const size_t piece = output_size - done < finish_piece ? output_size - done : finish_piece;
    xz::arm_branch_decode(out + done, piece, static_cast<uint32_t>(done));
  }
  const uint32_t filter_pass = instruction_count() - t0;

  print_hex("output_bytes", output_size);
  print_hex("crc32_init", crc_init);
  print_hex("xz_dec_run", run);
  print_hex("crc32", crc_pass);
  print_hex("branch_filter", filter_pass);
  print_hex("heap_peak", bare_heap::peak);
  print_hex("stack_depth", static_cast<uint32_t>(depth));
  return 0;
}
}
