#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "print.h"
#include "stub_test.h"

namespace {

// The stored bytes (which may hold NULs) up to the terminator, and the count.
struct printed {
  std::string text;
  uint32_t length;
};

// The 0x7e fill makes a missing terminator show, since the byte at the returned count must be 0.
// That count covers the whole output even when the buffer is too small, so it is checked against
// the buffer size first.
template <typename... A>
printed print(const char* format, A... arguments) {
  char buffer[128];
  std::memset(buffer, 0x7e, sizeof buffer);
  const uint32_t length = stub::snprintf(buffer, sizeof buffer, format, arguments...);
  EXPECT_LT(length, sizeof buffer);
  EXPECT_EQ(0, buffer[length]) << format;
  // Built from the count, not from the NUL, so that a NUL produced by %c stays in the text.
  return {std::string(buffer, length), length};
}

struct int_case {
  const char* format;
  int value;
  const char* expected;
};

TEST(PrintEngine, IntegersWithFlagsWidthsAndPrecisions) {
  const int_case cases[] = {
      {"%5d", -42, "  -42"},
      {"%-5d|", -42, "-42  |"},
      {"%05d", -42, "-0042"},
      {"%+05d", 42, "+0042"},
      {"%+d", 5, "+5"},
      {"% d", 5, " 5"},
      {"%+ d", 5, "+5"},
      {"%+u", 5, "5"},
      {"%5.3d", 7, "  007"},
      {"%05.3d", 7, "  007"},
      {"%.0d", 0, ""},
      {"%+.0d", 0, "+"},
      {"%.0hhu", 0, ""},
      {"%.0hhu", 24, "24"},
      {"%hhu", 0x1234, "52"},
      {"%hd", 0x18000, "-32768"},
      {"%hhd", 255, "-1"},
      {"%x", 255, "ff"},
      {"%X", 255, "FF"},
      {"%#x", 255, "0xff"},
      {"%#x", 0, "0x0"},
      {"%#.0x", 0, ""},
      {"%#5x", 1, "  0x1"},
      {"%#05x", 1, "0x001"},
      {"%#o", 8, "010"},
      {"%#.5o", 8, "00010"},
      {"%#o", 0, "0"},
      {"%p", 0x1234, "00001234"},
      {"%#p", 0x1234, "0x00001234"},
      {"%.2p", 0x1234, "1234"},
      {"%012p", 0x1234, "000000001234"},  // the implied precision leaves '0' in force
      {"%ld", -1, "-1"},
      {"%lu", -1, "4294967295"},
      {"%i", -2147483647 - 1, "-2147483648"},
  };
  for (const int_case& c : cases) EXPECT_EQ(c.expected, print(c.format, c.value).text) << c.format << " of " << c.value;
}

TEST(PrintEngine, SixtyFourBitExtremes) {
  EXPECT_EQ("18446744073709551615", print("%llu", std::numeric_limits<uint64_t>::max()).text);
  EXPECT_EQ("-9223372036854775808", print("%lld", std::numeric_limits<int64_t>::min()).text);
  // 64 bits are 21 groups of three and one bit left over, hence a 1 followed by 21 sevens.
  EXPECT_EQ("1" + std::string(21, '7'), print("%llo", std::numeric_limits<uint64_t>::max()).text);
  EXPECT_EQ("ffffffffffffffff", print("%llx", std::numeric_limits<uint64_t>::max()).text);
}

TEST(PrintEngine, SixtyFourBitArgumentsSkipToTheirEightByteSlot) {
  // After one 32-bit slot, a 64-bit argument starts at the next 8-byte
  // boundary of the argument list; the slot between is skipped.
  EXPECT_EQ("1 -2 3", print("%d %lld %d", 1, -2ll, 3).text);
  EXPECT_EQ("7 123456789abcdef0 x", print("%u %llx %c", 7u, 0x123456789abcdef0ull, 'x').text);
  // The pointer and the int fill two 32-bit slots, so the 64-bit argument is already aligned and
  // nothing is skipped.
  EXPECT_EQ("a 5 18446744073709551615", print("%s %d %llu", "a", 5, ~0ull).text);
}

TEST(PrintEngine, DecimalDigitsWithoutDivisionMatchAReference) {
  // A fixed nonzero start makes the run repeatable; from zero the shifts and XORs below would give
  // only zeros.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Shifting by 0 to 63 bits spreads the values over short and long numbers alike.
    const uint64_t v = x >> (i % 64);
    ASSERT_EQ(std::to_string(v), print("%llu", v).text);
  }
  // The neighbours of each power of ten are where the digit count changes, as in 999, 1000 and
  // 1001.
  for (uint64_t p = 1; p != 0 && p <= 10000000000000000000ull; p *= 10)
    for (uint64_t v : {p - 1, p, p + 1}) ASSERT_EQ(std::to_string(v), print("%llu", v).text);
}

TEST(PrintEngine, FourDigitGroups) {
  // The digits are stored below the pointer passed in, so digits + 4 fills the first four bytes
  // and the fifth stays as the terminator.
  char digits[5] = {};
  for (uint32_t n = 0; n < 10000; ++n) {
    EXPECT_EQ(digits + 4, stub::store_4_digits(digits + 4, n));
    char expected[5];
    std::snprintf(expected, sizeof expected, "%04u", n);
    ASSERT_STREQ(expected, digits);
  }
  // The carry is exact over the whole range that the conversion's sums reach.
  for (uint32_t n : {0u, 9999u, 10000u, 123456789u, 1125520955u, 1128869998u}) {
    // The low four digits are stored and the rest is returned: 123456789 stores 6789 and returns
    // 12345.
    EXPECT_EQ(n / 10000, stub::store_4_digits_carry(digits + 4, n)) << n;
    char expected[5];
    std::snprintf(expected, sizeof expected, "%04u", n % 10000);
    EXPECT_STREQ(expected, digits) << n;
  }
}

struct string_case {
  const char* format;
  const char* value;
  const char* expected;
};

// A null string prints as the six characters of (null), but a precision below six gives nothing
// instead of a cut-off word. The 0 flag does not apply to strings, which are padded with spaces.
TEST(PrintEngine, ByteStrings) {
  const string_case cases[] = {
      {"%s", nullptr, "(null)"}, {"%.5s", nullptr, ""},  {"%.6s", nullptr, "(null)"}, {"%.2s", "abc", "ab"},
      {"%5s", "ab", "   ab"},    {"%05s", "ab", "   ab"}, {"%-4s|", "ab", "ab  |"},    {"%ls", nullptr, "(null)"},
  };
  for (const string_case& c : cases) EXPECT_EQ(c.expected, print(c.format, c.value).text) << c.format;
}

TEST(PrintEngine, StringPrecisionBoundsTheRead) {
  // There is no NUL after the c, so the formatter must stop at the precision without looking at a
  // fourth byte.
  const char unterminated[3] = {'a', 'b', 'c'};
  EXPECT_EQ("abc", print("%.3s", unterminated).text);
}

// %c stores a zero byte and counts it, while %lc of 0 stores nothing. %lc encodes as UTF-8, with
// U+FFFD (EF BF BD) in place of a lone surrogate.
TEST(PrintEngine, Characters) {
  const printed nul = print("a%cb", 0);
  EXPECT_EQ(std::string("a\0b", 3), nul.text);
  EXPECT_EQ(3u, nul.length);
  EXPECT_EQ("", print("%lc", 0).text);
  EXPECT_EQ(bytes({0xC3, 0xA9}), print("%lc", 0xE9).text);
  EXPECT_EQ(bytes({0xEF, 0xBF, 0xBD}), print("%lc", 0xD800).text);
  EXPECT_EQ("  x", print("%3c", 'x').text);
  EXPECT_EQ("x", print("%.0c", 'x').text);
}

struct utf16_case {
  const char* format;
  std::u16string units;
  std::string expected;
};

TEST(PrintEngine, Utf16StringsBecomeUtf8WithoutSplittingACharacter) {
  const std::u16string pair = u"\U0001F600";
  const utf16_case cases[] = {
      {"%ls", u"\u00e9", bytes({0xC3, 0xA9})},
      {"%.1ls", u"\u00e9", ""},
      {"%ls", pair, bytes({0xF0, 0x9F, 0x98, 0x80})},
      {"%ls", u"\U00010000", bytes({0xF0, 0x90, 0x80, 0x80})},  // the first of four bytes
      {"%.4ls", pair, bytes({0xF0, 0x9F, 0x98, 0x80})},
      {"%.3ls", pair, ""},
      {"%ls", std::u16string(1, 0xDC00), bytes({0xEF, 0xBF, 0xBD})},
      {"%ls", std::u16string(1, 0xD800) + u"a", bytes({0xEF, 0xBF, 0xBD, 0x61})},
      {"%ls", u"\u20ac!", bytes({0xE2, 0x82, 0xAC, '!'})},
      {"%.3ls", u"a\u00e9b", bytes({'a', 0xC3, 0xA9})},
      {"%.2ls", u"a\u00e9b", "a"},
      {"%.3ls", u"x\u0800", "x"},  // three bytes from 0x800 on
      {"%5ls|", u"\u00e9", bytes({' ', ' ', ' ', 0xC3, 0xA9, '|'})},
  };
  for (const utf16_case& c : cases) EXPECT_EQ(c.expected, print(c.format, c.units.c_str()).text) << c.format;
}

// A size of 3 holds both bytes and the NUL. A size of 2 leaves room for one byte, so zeros are
// stored instead of half a character, yet the count is still 2. Bytes past the given size keep
// their 0x7e.
TEST(PrintEngine, Utf16SequenceIsStoredWholeOrNotAtAll) {
  const char16_t e_acute[] = {0xE9, 0};
  char buffer[4];
  std::memset(buffer, 0x7e, sizeof buffer);
  EXPECT_EQ(2u, stub::snprintf(buffer, 3, "%ls", e_acute));
  EXPECT_EQ(bytes({0xC3, 0xA9, 0, 0x7e}), std::string(buffer, 4));
  std::memset(buffer, 0x7e, sizeof buffer);
  EXPECT_EQ(2u, stub::snprintf(buffer, 2, "%ls", e_acute));
  EXPECT_EQ(bytes({0, 0, 0x7e, 0x7e}), std::string(buffer, 4));
}

TEST(PrintEngine, BufferSizes) {
  char buffer[8];
  std::memset(buffer, 0x7e, sizeof buffer);
  // With size 0 not even a terminator is written, but the full length is still returned.
  EXPECT_EQ(3u, stub::snprintf(buffer, 0, "abc"));
  EXPECT_EQ('\x7e', buffer[0]);
  EXPECT_EQ(4u, stub::snprintf(buffer, 3, "abcd"));
  EXPECT_EQ(std::string("ab\0", 3), std::string(buffer, 3));
  EXPECT_EQ('\x7e', buffer[3]);
}

// Output before the unknown conversion is kept and terminated; text after it is dropped. A width
// before a percent sign, as in %5%, counts as unknown too, while a plain %% prints one.
TEST(PrintEngine, AnyOtherConversionEndsTheOutput) {
  const printed cases[] = {print("a%fb"), print("abc%"), print("%zu", 5), print("x%5%y"), print("%jd", 1)};
  EXPECT_EQ("a", cases[0].text);
  EXPECT_EQ(1u, cases[0].length);
  EXPECT_EQ("abc", cases[1].text);
  EXPECT_EQ(3u, cases[1].length);
  EXPECT_EQ("", cases[2].text);
  EXPECT_EQ("x", cases[3].text);
  EXPECT_EQ("", cases[4].text);
  EXPECT_EQ("50%", print("%d%%", 50).text);
}

// A negative width from the list means left-justified in its absolute value; a negative precision
// means none was given.
TEST(PrintEngine, StarWidthAndPrecision) {
  EXPECT_EQ("1    |", print("%*d|", -5, 1).text);
  EXPECT_EQ("   42", print("%*d", 5, 42).text);
  EXPECT_EQ("abc", print("%.*s", -1, "abc").text);
  EXPECT_EQ("ab", print("%.*s", 2, "abc").text);
  EXPECT_EQ("  007", print("%0*.*d", 5, 3, 7).text);
}

// The caller puts -9 after the arguments that the format should use. Reading it back shows that
// the helper, working through a pointer to the list, took exactly its share.
uint32_t read_field(const char* format, const char** cursor, ...) {
  va_list arguments;
  va_start(arguments, cursor);
  *cursor = format;
  const uint32_t value = stub::read_field_number(cursor, &arguments);
  EXPECT_EQ(-9, va_arg(arguments, int)) << "the argument list moves past what was read, and no further";
  va_end(arguments);
  return value;
}

TEST(PrintEngine, FieldNumbers) {
  const char* cursor;
  EXPECT_EQ(123u, read_field("123d", &cursor, -9));
  EXPECT_STREQ("d", cursor);
  // A number taken for a star comes back as its 32-bit pattern, so -4 is returned as 4294967292
  // and the caller has to reinterpret the sign.
  EXPECT_EQ(static_cast<uint32_t>(-4), read_field("*d", &cursor, -4, -9));
  EXPECT_STREQ("d", cursor);
  EXPECT_EQ(0u, read_field("d", &cursor, -9));
  EXPECT_STREQ("d", cursor);
}

}  // namespace
