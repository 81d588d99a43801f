// The image build's memory routines with alignment checking on: each one
// over every alignment of its pointers modulo 8 (and, for memmove, every
// overlap up to two words and a byte either way), at every length up to 68
// and around the 64-, 128- and 256-byte marks. A misaligned access takes a
// data abort, which ends QEMU with a failure; a wrong byte ends it with the
// case that wrote it.
#include <stddef.h>
#include <stdint.h>

#include "report_line.h"
#include "runtime.h"
#include "semihosting.h"

extern "C" {
void __aeabi_memcpy(void* d, const void* s, size_t n);
void __aeabi_memcpy4(void* d, const void* s, size_t n);
void __aeabi_memcpy8(void* d, const void* s, size_t n);
void __aeabi_memmove(void* d, const void* s, size_t n);
void __aeabi_memmove4(void* d, const void* s, size_t n);
void __aeabi_memmove8(void* d, const void* s, size_t n);
void __aeabi_memset(void* d, size_t n, int c);
void __aeabi_memset4(void* d, size_t n, int c);
void __aeabi_memset8(void* d, size_t n, int c);
void __aeabi_memclr(void* d, size_t n);
void __aeabi_memclr4(void* d, size_t n);
void __aeabi_memclr8(void* d, size_t n);
}

namespace {

// Buffers in RAM that the program does not occupy (see alignment_test.ld).
uint8_t* const source_area = reinterpret_cast<uint8_t*>(0x40200000);
uint8_t* const dest_area = reinterpret_cast<uint8_t*>(0x40210000);

constexpr size_t margin = 16;  // untouched bytes checked on either side
constexpr size_t lengths[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                              20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
                              40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59,
                              60, 61, 62, 63, 64, 65, 66, 67, 68, 95, 96, 97, 127, 128, 129, 255, 256, 257};
constexpr size_t longest = 257;
constexpr size_t room = margin + 8 + longest + margin;
// A move reaches up to `widest` bytes either way; its source starts at a
// multiple of 8 from the buffer plus the alignment under test.
constexpr int widest = 9;
constexpr size_t lead = 16;
constexpr size_t move_room = margin + lead + 8 + longest + lead + margin;

uint8_t pattern(size_t i, uint8_t seed) { return static_cast<uint8_t>(seed + i * 7 + (i >> 3)); }

void fill_pattern(uint8_t* p, size_t n, uint8_t seed) {
  for (size_t i = 0; i < n; ++i) p[i] = pattern(i, seed);
}

// "routine=" and the case, then what went wrong, as one line on QEMU's
// console.
bool report_case(const char* routine, const char* what1, size_t v1, const char* what2, int v2, size_t n) {
  report_line line;
  line_start(line, routine);
  line_text(line, what1);
  line_hex(line, v1, 1);
  line_text(line, what2);
  line_text(line, v2 < 0 ? "-" : "+");
  line_hex(line, static_cast<uint32_t>(v2 < 0 ? -v2 : v2), 1);
  line_text(line, " length ");
  line_hex(line, n, 3);
  line_text(line, ": wrong bytes");
  semihosting_write0(line_finish(line));
  return false;
}

// A copy of n bytes from source_area + margin + s to dest_area + margin + d
// for every s and d that are multiples of `step` below 8.
template <typename Copy>
bool copies_at_every_alignment(const char* name, size_t step, Copy copy) {
  for (size_t s = 0; s < 8; s += step)
    for (size_t d = 0; d < 8; d += step)
      for (size_t n : lengths) {
        fill_pattern(source_area, room, 1);
        fill_pattern(dest_area, room, 99);
        copy(dest_area + margin + d, source_area + margin + s, n);
        for (size_t i = 0; i < room; ++i) {
          const bool copied = i >= margin + d && i < margin + d + n;
          const uint8_t expected = copied ? pattern(i - d + s, 1) : pattern(i, 99);
          if (dest_area[i] != expected) return report_case(name, "source ", s, " destination ", static_cast<int>(d), n);
        }
      }
  return true;
}

// A move of n bytes by `shift` within one buffer, from every start that is
// a multiple of `step` below 8.
template <typename Move>
bool moves_at_every_overlap(const char* name, size_t step, Move move) {
  uint8_t* const area = dest_area;
  for (size_t start = 0; start < 8; start += step)
    for (int shift = -widest; shift <= widest; ++shift) {
      if (shift % static_cast<int>(step) != 0) continue;
      for (size_t n : lengths) {
        const size_t from = margin + lead + start;
        fill_pattern(area, move_room, 5);
        move(area + from + shift, area + from, n);
        for (size_t i = 0; i < move_room; ++i) {
          const size_t to = from + shift;
          const uint8_t expected = i >= to && i < to + n ? pattern(i - shift, 5) : pattern(i, 5);
          if (area[i] != expected) return report_case(name, "source ", start, " shift ", shift, n);
        }
      }
    }
  return true;
}

constexpr int fill_values[] = {0x1A5, 0x00};

// A fill of n bytes at dest_area + margin + d for every d that is a
// multiple of `step` below 8, with a value whose low byte counts.
template <typename Fill>
bool fills_at_every_alignment(const char* name, size_t step, bool any_value, Fill fill) {
  for (size_t d = 0; d < 8; d += step)
    for (size_t n : lengths)
      for (int value : fill_values) {
        if (!any_value && value != 0) continue;
        fill_pattern(dest_area, room, 3);
        fill(dest_area + margin + d, value, n);
        for (size_t i = 0; i < room; ++i) {
          const bool filled = i >= margin + d && i < margin + d + n;
          const uint8_t expected = filled ? static_cast<uint8_t>(value) : pattern(i, 3);
          if (dest_area[i] != expected) return report_case(name, "destination ", d, " value ", value, n);
        }
      }
  return true;
}

}  // namespace

extern "C" {

// Called from the exception vectors on the exception stack.
[[noreturn]] void report_exception(uint32_t vector, uint32_t address, uint32_t status, uint32_t return_address) {
  report_line line;
  line_start(line, "exception");
  line_hex(line, vector, 1);
  line_text(line, " address ");
  line_hex(line, address, 8);
  line_text(line, " status ");
  line_hex(line, status, 3);
  line_text(line, " lr ");
  line_hex(line, return_address, 8);
  semihosting_write0(line_finish(line));
  semihosting_exit(100 + vector);
}

// Ends QEMU with status 0 when every routine wrote exactly the expected
// bytes, 1 after the first case that did not.
[[noreturn]] void test_main() {
  bool ok = true;
  ok = ok && copies_at_every_alignment("memcpy", 1, [](void* d, const void* s, size_t n) {
         if (memcpy(d, s, n) != d) semihosting_exit(2);
       });
  ok = ok && copies_at_every_alignment("memmove", 1, [](void* d, const void* s, size_t n) {
         if (memmove(d, s, n) != d) semihosting_exit(2);
       });
  ok = ok && copies_at_every_alignment("__aeabi_memcpy", 1,
                                      [](void* d, const void* s, size_t n) { __aeabi_memcpy(d, s, n); });
  ok = ok && copies_at_every_alignment("__aeabi_memcpy4", 4,
                                      [](void* d, const void* s, size_t n) { __aeabi_memcpy4(d, s, n); });
  ok = ok && copies_at_every_alignment("__aeabi_memcpy8", 8,
                                      [](void* d, const void* s, size_t n) { __aeabi_memcpy8(d, s, n); });
  ok = ok && moves_at_every_overlap("memmove", 1, [](void* d, const void* s, size_t n) {
         if (memmove(d, s, n) != d) semihosting_exit(2);
       });
  ok = ok && moves_at_every_overlap("__aeabi_memmove", 1,
                                    [](void* d, const void* s, size_t n) { __aeabi_memmove(d, s, n); });
  ok = ok && moves_at_every_overlap("__aeabi_memmove4", 4,
                                    [](void* d, const void* s, size_t n) { __aeabi_memmove4(d, s, n); });
  ok = ok && moves_at_every_overlap("__aeabi_memmove8", 8,
                                    [](void* d, const void* s, size_t n) { __aeabi_memmove8(d, s, n); });
  ok = ok && fills_at_every_alignment("memset", 1, true, [](void* d, int c, size_t n) {
         if (memset(d, c, n) != d) semihosting_exit(2);
       });
  ok = ok && fills_at_every_alignment("__aeabi_memset", 1, true, [](void* d, int c, size_t n) { __aeabi_memset(d, n, c); });
  ok = ok && fills_at_every_alignment("__aeabi_memset4", 4, true, [](void* d, int c, size_t n) { __aeabi_memset4(d, n, c); });
  ok = ok && fills_at_every_alignment("__aeabi_memset8", 8, true, [](void* d, int c, size_t n) { __aeabi_memset8(d, n, c); });
  ok = ok && fills_at_every_alignment("__aeabi_memclr", 1, false, [](void* d, int, size_t n) { __aeabi_memclr(d, n); });
  ok = ok && fills_at_every_alignment("__aeabi_memclr4", 4, false, [](void* d, int, size_t n) { __aeabi_memclr4(d, n); });
  ok = ok && fills_at_every_alignment("__aeabi_memclr8", 8, false, [](void* d, int, size_t n) { __aeabi_memclr8(d, n); });
  semihosting_exit(ok ? 0 : 1);
}

}  // extern "C"
