// Memory routines. Aligned copies and fills move eight words per iteration:
// the UEFI stub copies initrds of many megabytes with them.
#include "runtime.h"

// A call in tail position that must be a branch. Clang can be told so; GCC,
// which builds the unit tests, makes it one at -O2 by itself.
#if defined(__clang__)
#define TAIL_CALL [[clang::musttail]]
#else
#define TAIL_CALL
#endif

namespace {

using word = uint32_t;
constexpr uintptr_t word_mask = sizeof(word) - 1;

inline bool word_aligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & word_mask) == 0; }

// Copies n bytes upwards; d is word aligned. Source words are read whole, so
// a misaligned source is merged from two aligned words and never touches a
// word that holds none of its bytes.
inline void copy_words_up(uint8_t* d, const uint8_t* s, size_t n) {
  word* dw = reinterpret_cast<word*>(d);
  unsigned skew = reinterpret_cast<uintptr_t>(s) & word_mask;
  if (skew == 0) {
    const word* sw = reinterpret_cast<const word*>(s);
    for (; n >= 32; n -= 32, dw += 8, sw += 8) {
      word a = sw[0], b = sw[1], c = sw[2], e = sw[3];
      word f = sw[4], g = sw[5], h = sw[6], i = sw[7];
      dw[0] = a; dw[1] = b; dw[2] = c; dw[3] = e;
      dw[4] = f; dw[5] = g; dw[6] = h; dw[7] = i;
    }
    for (; n >= 4; n -= 4) *dw++ = *sw++;
    s = reinterpret_cast<const uint8_t*>(sw);
  } else if (n >= 4) {
    const unsigned lo = skew * 8, hi = 32 - lo;
    const word* sw = reinterpret_cast<const word*>(s - skew);
    word w = *sw++;
    for (; n >= 4; n -= 4) {
      word next = *sw++;
      *dw++ = (w >> lo) | (next << hi);  // little-endian byte order
      w = next;
    }
    s = reinterpret_cast<const uint8_t*>(sw) - 4 + skew;
  }
  d = reinterpret_cast<uint8_t*>(dw);
  while (n--) *d++ = *s++;
}

inline void fill_words(uint8_t* d, uint8_t c, size_t n) {
  while (n && !word_aligned(d)) { *d++ = c; --n; }
  word w = c * 0x01010101u;
  word* dw = reinterpret_cast<word*>(d);
  for (; n >= 32; n -= 32, dw += 8) {
    dw[0] = w; dw[1] = w; dw[2] = w; dw[3] = w;
    dw[4] = w; dw[5] = w; dw[6] = w; dw[7] = w;
  }
  for (; n >= 4; n -= 4) *dw++ = w;
  d = reinterpret_cast<uint8_t*>(dw);
  while (n--) *d++ = c;
}

inline void copy_up(void* dest, const void* src, size_t n) {
  auto* d = static_cast<uint8_t*>(dest);
  auto* s = static_cast<const uint8_t*>(src);
  while (n && !word_aligned(d)) { *d++ = *s++; --n; }
  copy_words_up(d, s, n);
}

// Copies downwards, for a destination above an overlapping source, and
// returns dest. Out of line, like memcpy, so that memmove is only the
// choice between the two.
[[gnu::noinline]] void* copy_down(void* dest, const void* src, size_t n) {
  auto* d = static_cast<uint8_t*>(dest) + n;
  auto* s = static_cast<const uint8_t*>(src) + n;
  if (((reinterpret_cast<uintptr_t>(d) ^ reinterpret_cast<uintptr_t>(s)) & word_mask) == 0) {
    while (n && !word_aligned(d)) { *--d = *--s; --n; }
    word* dw = reinterpret_cast<word*>(d);
    const word* sw = reinterpret_cast<const word*>(s);
    for (; n >= 16; n -= 16) {
      word a = sw[-1], b = sw[-2], c = sw[-3], e = sw[-4];
      dw[-1] = a; dw[-2] = b; dw[-3] = c; dw[-4] = e;
      dw -= 4; sw -= 4;
    }
    for (; n >= 4; n -= 4) *--dw = *--sw;
    d = reinterpret_cast<uint8_t*>(dw);
    s = reinterpret_cast<const uint8_t*>(sw);
  }
  while (n--) *--d = *--s;
  return dest;
}

}  // namespace

extern "C" {

// The one copy of the upward code: memmove and __aeabi_memcpy branch here
// rather than inline a second copy.
[[gnu::noinline]] void* memcpy(void* dest, const void* src, size_t n) {
  copy_up(dest, src, n);
  return dest;
}

void* memmove(void* dest, const void* src, size_t n) {
  auto d = reinterpret_cast<uintptr_t>(dest), s = reinterpret_cast<uintptr_t>(src);
  if (d - s >= n)  // no overlap, or the destination lies below the source
    TAIL_CALL return memcpy(dest, src, n);
  TAIL_CALL return copy_down(dest, src, n);
}

void* memset(void* dest, int c, size_t n) {
  fill_words(static_cast<uint8_t*>(dest), static_cast<uint8_t>(c), n);
  return dest;
}

int memcmp(const void* a, const void* b, size_t n) {
  auto* x = static_cast<const uint8_t*>(a);
  auto* y = static_cast<const uint8_t*>(b);
  for (; n; --n, ++x, ++y)
    if (*x != *y) return *x < *y ? -1 : 1;
  return 0;
}

void* memchr(const void* s, int c, size_t n) {
  auto* p = static_cast<const uint8_t*>(s);
  for (; n; --n, ++p)
    if (*p == static_cast<uint8_t>(c)) return const_cast<uint8_t*>(p);
  return nullptr;
}

// The run-time ABI's entry points, which clang emits for structure copies and
// clears. The numbered forms promise 4- or 8-byte aligned pointers; the generic
// path finds that out for itself at the cost of two tests.
void __aeabi_memcpy(void* d, const void* s, size_t n) { memcpy(d, s, n); }
void __aeabi_memcpy4(void* d, const void* s, size_t n) { copy_words_up(static_cast<uint8_t*>(d), static_cast<const uint8_t*>(s), n); }
void __aeabi_memcpy8(void* d, const void* s, size_t n) { copy_words_up(static_cast<uint8_t*>(d), static_cast<const uint8_t*>(s), n); }
void __aeabi_memmove(void* d, const void* s, size_t n) { memmove(d, s, n); }
void __aeabi_memmove4(void* d, const void* s, size_t n) { memmove(d, s, n); }
void __aeabi_memmove8(void* d, const void* s, size_t n) { memmove(d, s, n); }
// Note the argument order: length before fill byte.
void __aeabi_memset(void* d, size_t n, int c) { fill_words(static_cast<uint8_t*>(d), static_cast<uint8_t>(c), n); }
void __aeabi_memset4(void* d, size_t n, int c) { fill_words(static_cast<uint8_t*>(d), static_cast<uint8_t>(c), n); }
void __aeabi_memset8(void* d, size_t n, int c) { fill_words(static_cast<uint8_t*>(d), static_cast<uint8_t>(c), n); }
void __aeabi_memclr(void* d, size_t n) { fill_words(static_cast<uint8_t*>(d), 0, n); }
void __aeabi_memclr4(void* d, size_t n) { fill_words(static_cast<uint8_t*>(d), 0, n); }
void __aeabi_memclr8(void* d, size_t n) { fill_words(static_cast<uint8_t*>(d), 0, n); }

}  // extern "C"
