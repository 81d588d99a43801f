#include <gtest/gtest.h>

#include "text.h"

namespace {

struct scan_case {
  const char* text;
  unsigned base;
  uint64_t value;
  size_t consumed;
};

TEST(ScanUnsignedNumber, TableOfCases) {
  const scan_case cases[] = {
      {"", 0, 0, 0},
      {"x", 0, 0, 0},
      {"0x10", 0, 16, 4},
      {"0X1f,", 0, 31, 4},
      {"0xg", 0, 0, 1},    // no hexadecimal digit after 0x: octal 0, stops at x
      {"0x", 0, 0, 1},
      {"010", 0, 8, 3},
      {"08", 0, 0, 1},     // 8 is no octal digit
      {"0", 0, 0, 1},
      {"123abc", 0, 123, 3},
      {"1a", 10, 1, 1},
      {"0x10", 10, 0, 1},  // base 10 knows no prefix
      {"007", 10, 7, 3},
      {"18446744073709551615", 10, 18446744073709551615ull, 20},
      {"18446744073709551616", 10, 0, 20},  // no overflow check: wraps
      {"-1", 10, 0, 0},
      {" 1", 10, 0, 0},
      {"ff", 16, 255, 2},
  };
  for (const auto& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(c.value, scan_unsigned_number(c.text, &end, c.base)) << '"' << c.text << "\" base " << c.base;
    EXPECT_EQ(c.text + c.consumed, end) << '"' << c.text << "\" base " << c.base;
    EXPECT_EQ(c.value, scan_unsigned_number(c.text, nullptr, c.base));
  }
}

}  // namespace
