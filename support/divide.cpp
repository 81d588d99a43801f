// Integer division by shift and subtract: the processors of the image have no
// division instruction. The entry points of the run-time ABI wrap these cores
// (divide_entry.S). A zero divisor is reported; should the report return, the
// quotient is 0 and the remainder the dividend.
#include "divide.h"

#include <stdint.h>

#include "fatal.h"

namespace {

inline unsigned leading_zeros(uint32_t x) { return __builtin_clz(x); }
inline unsigned leading_zeros(uint64_t x) {
  const uint32_t hi = static_cast<uint32_t>(x >> 32);
  return hi ? __builtin_clz(hi) : 32 + __builtin_clz(static_cast<uint32_t>(x));
}

// n / d and n % d for d != 0: one quotient bit per step, from the divisor
// shifted up to the dividend's leading bit.
template <typename T>
T shift_subtract(T n, T d, T* remainder) {
  T q = 0;
  if (n >= d) {
    int shift = static_cast<int>(leading_zeros(d) - leading_zeros(n));
    d <<= shift;
    for (; shift >= 0; --shift, d >>= 1) {
      q <<= 1;
      if (n >= d) {
        n -= d;
        q |= 1;
      }
    }
  }
  *remainder = n;
  return q;
}

}  // namespace

extern "C" {

uint32_t divide_u32(uint32_t n, uint32_t d, uint32_t* remainder) {
  if (d == 0) {
    report_division_by_zero();
    *remainder = n;
    return 0;
  }
  return shift_subtract(n, d, remainder);
}

uint64_t divide_u64(uint64_t n, uint64_t d, uint64_t* remainder) {
  if (d == 0) {
    report_division_by_zero();
    *remainder = n;
    return 0;
  }
  if ((n >> 32) == 0 && (d >> 32) == 0) {
    uint32_t r32;
    uint64_t q = divide_u32(static_cast<uint32_t>(n), static_cast<uint32_t>(d), &r32);
    *remainder = r32;
    return q;
  }
  return shift_subtract(n, d, remainder);
}

// Signed forms truncate towards zero; the remainder takes the dividend's sign.
// INT_MIN / -1 wraps to INT_MIN, as the hardware instructions do.
int32_t divide_s32(int32_t n, int32_t d, int32_t* remainder) {
  const uint32_t un = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  const uint32_t ud = d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
  uint32_t ur;
  uint32_t uq = divide_u32(un, ud, &ur);
  if ((n < 0) != (d < 0)) uq = 0u - uq;
  if (n < 0) ur = 0u - ur;
  *remainder = static_cast<int32_t>(ur);
  return static_cast<int32_t>(uq);
}

int64_t divide_s64(int64_t n, int64_t d, int64_t* remainder) {
  const uint64_t un = n < 0 ? 0ull - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const uint64_t ud = d < 0 ? 0ull - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  uint64_t ur;
  uint64_t uq = divide_u64(un, ud, &ur);
  if ((n < 0) != (d < 0)) uq = 0ull - uq;
  if (n < 0) ur = 0ull - ur;
  *remainder = static_cast<int64_t>(ur);
  return static_cast<int64_t>(uq);
}

}  // extern "C"
