/*
 * Calls the division entry points through the call_ wrappers and compares quotient and remainder
 * with the compiler's own operators, then checks edge cases with fixed operands. Each random run
 * seeds its generator with a constant, so a failing pair comes up again on the next run. The
 * zero-divisor test counts through division_by_zero_reports, which has to be 0 when it starts and
 * is set back to 0 at its end.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "renamed.h"

namespace {

// Random operands over every magnitude: a random value shifted right by a
// random amount, so small divisors and dividends are as common as large ones.
template <typename T>
T spread(std::mt19937_64& rng) {
  constexpr int bits = sizeof(T) * 8;
  // For 32 bits the shift is 32 to 63, so the value fits T before the cast; for 64 bits it is 0 to
  // 63. A signed T turns negative only at the smallest shift, which can leave its top bit set.
  uint64_t v = rng() >> (rng() % bits + (64 - bits));
  return static_cast<T>(v);
}

TEST(Divide, Unsigned32AgainstCompiler) {
  std::mt19937_64 rng(1);
  for (int i = 0; i < 100000; ++i) {
    uint32_t n = spread<uint32_t>(rng), d = spread<uint32_t>(rng);
    // Large shifts can yield 0, and n / 0 is undefined in the expected value, so zero divisors
    // have a test of their own.
    if (d == 0) continue;
    auto r = call_uidivmod(n, d);
    ASSERT_EQ(n / d, r.quotient) << n << " / " << d;
    ASSERT_EQ(n % d, r.remainder) << n << " % " << d;
    ASSERT_EQ(n / d, call_uidiv(n, d));
  }
  // The two ends of the shift range: divisor 1 starts at shift 31 and takes 32 steps, equal
  // operands start at shift 0 and take one. 5 / 6 skips the loop altogether.
  EXPECT_EQ(0xffffffffu, call_uidiv(0xffffffffu, 1));
  EXPECT_EQ(1u, call_uidiv(0xffffffffu, 0xffffffffu));
  EXPECT_EQ(0u, call_uidivmod(5, 6).quotient);
}

TEST(Divide, Signed32AgainstCompiler) {
  std::mt19937_64 rng(2);
  for (int i = 0; i < 100000; ++i) {
    int32_t n = spread<int32_t>(rng), d = spread<int32_t>(rng);
    // The second pair overflows int, which is undefined for the operators used as reference.
    if (d == 0 || (n == INT_MIN && d == -1)) continue;
    auto r = call_idivmod(n, d);
    ASSERT_EQ(n / d, static_cast<int32_t>(r.quotient)) << n << " / " << d;
    ASSERT_EQ(n % d, static_cast<int32_t>(r.remainder)) << n << " % " << d;
    ASSERT_EQ(n / d, call_idiv(n, d));
  }
  // INT_MIN / -1 overflows; it wraps to INT_MIN with remainder 0.
  EXPECT_EQ(INT_MIN, call_idiv(INT_MIN, -1));
  EXPECT_EQ(0u, call_idivmod(INT_MIN, -1).remainder);
  // Truncation gives -2 and -1, as -2 * 3 - 1 = -7; rounding down would give -3 and 2.
  EXPECT_EQ(-2, call_idiv(-7, 3));
  EXPECT_EQ(static_cast<uint32_t>(-1), call_idivmod(-7, 3).remainder);
}

TEST(Divide, Unsigned64AgainstCompiler) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 100000; ++i) {
    uint64_t n = spread<uint64_t>(rng), d = spread<uint64_t>(rng);
    if (d == 0) continue;
    auto r = call_uldivmod(n, d);
    ASSERT_EQ(n / d, r.quotient) << n << " / " << d;
    ASSERT_EQ(n % d, r.remainder) << n << " % " << d;
  }
  EXPECT_EQ(~0ull, call_uldivmod(~0ull, 1).quotient);
  EXPECT_EQ(1ull, call_uldivmod(~0ull, ~0ull).quotient);
}

TEST(Divide, Signed64AgainstCompiler) {
  std::mt19937_64 rng(4);
  for (int i = 0; i < 100000; ++i) {
    int64_t n = spread<int64_t>(rng), d = spread<int64_t>(rng);
    if (d == 0 || (n == LLONG_MIN && d == -1)) continue;
    auto r = call_ldivmod(n, d);
    ASSERT_EQ(n / d, static_cast<int64_t>(r.quotient)) << n << " / " << d;
    ASSERT_EQ(n % d, static_cast<int64_t>(r.remainder)) << n << " % " << d;
  }
  // The magnitude 2^63 is divided by 1 and, the signs being equal, not negated; its bits read as
  // LLONG_MIN again.
  EXPECT_EQ(static_cast<uint64_t>(LLONG_MIN), call_ldivmod(LLONG_MIN, -1).quotient);
}

TEST(Divide, ZeroDivisorReachesReportAndGivesQuotientZero) {
  struct {
    const char* what;
    uint64_t quotient;
  } results[] = {
      {"uidiv", call_uidiv(77, 0)},
      {"uidivmod", call_uidivmod(77, 0).quotient},
      {"idiv", static_cast<uint64_t>(call_idiv(-77, 0))},
      {"idivmod", call_idivmod(-77, 0).quotient},
      {"uldivmod", call_uldivmod(1ull << 40, 0).quotient},
      {"ldivmod", call_ldivmod(-(1ll << 40), 0).quotient},
  };
  // One report from each of the six calls, which all ran while the array was initialised.
  EXPECT_EQ(6, division_by_zero_reports);
  for (const auto& r : results) EXPECT_EQ(0u, r.quotient) << r.what;
  division_by_zero_reports = 0;
}

}  // namespace
