/*
 * Runs the quarn_ string routines on fixed inputs and compares the results with known answers. The
 * inputs lean on the edges: empty strings, a zero limit, bytes above 0x7f and matches at the very
 * end. Each test stands alone and shares no state with the others.
 */
#include <gtest/gtest.h>

#include "renamed.h"

namespace {

// The C standard fixes only the sign of a comparison result, so -1, 0 or 1 is what the tests can
// compare.
int sign(int x) { return (x > 0) - (x < 0); }

TEST(Strlen, CountsToNulAndStrnlenStopsAtLimit) {
  EXPECT_EQ(0u, quarn_strlen(""));
  EXPECT_EQ(5u, quarn_strlen("hello"));
  EXPECT_EQ(3u, quarn_strnlen("hello", 3));
  EXPECT_EQ(5u, quarn_strnlen("hello", 9));
  EXPECT_EQ(0u, quarn_strnlen("hello", 0));
  // No NUL ends this array, so the limit alone has to stop the scan.
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(4u, quarn_strnlen(unterminated, 4));
}

// n applies to strncmp alone: "quiet" and "quietly" with n 5 give -1 for strcmp but 0 for strncmp.
struct compare_case {
  const char* a;
  const char* b;
  size_t n;
  int strcmp_sign;
  int strncmp_sign;
};

TEST(Strcmp, TableOfCasesWithUnsignedBytes) {
  const compare_case cases[] = {
      {"", "", 0, 0, 0},
      {"abc", "abc", 3, 0, 0},
      {"abc", "abd", 3, -1, -1},
      {"abc", "abd", 2, -1, 0},
      {"ab", "abc", 5, -1, -1},
      {"abc", "ab", 5, 1, 1},
      {"\x80", "\x7f", 1, 1, 1},  // above 0x7f is greater
      {"a\xff", "a\x01", 2, 1, 1},
      {"quiet", "quietly", 5, -1, 0},
      {"x", "y", 0, -1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.strcmp_sign, sign(quarn_strcmp(c.a, c.b))) << c.a << " vs " << c.b;
    EXPECT_EQ(c.strncmp_sign, sign(quarn_strncmp(c.a, c.b, c.n))) << c.a << " vs " << c.b << " n " << c.n;
  }
}

TEST(Strncmp, StopsAtNulOfBoth) {
  // The bytes after the NUL differ, so a comparison that ran on to n would not return 0.
  const char a[] = {'a', 0, 'x'};
  const char b[] = {'a', 0, 'y'};
  EXPECT_EQ(0, quarn_strncmp(a, b, 3));
}

TEST(Strrchr, LastOccurrenceAndTerminator) {
  const char* s = "a/b/c";
  EXPECT_EQ(quarn_strrchr(s, '/'), s + 3);
  EXPECT_EQ(quarn_strrchr(s, 'a'), s);
  EXPECT_EQ(quarn_strrchr(s, 'z'), nullptr);
  EXPECT_EQ(quarn_strrchr(s, '\0'), s + 5);
  // 0xe9 arrives as the int 233, while a signed char holds -23; the match needs the argument
  // converted to char first.
  const char* high = "x\xe9y\xe9";
  EXPECT_EQ(quarn_strrchr(high, 0xe9), high + 3);
}

TEST(Strstr, EdgeCases) {
  const char* h = "initrd=a initrd=b";
  EXPECT_EQ(quarn_strstr(h, ""), h);  // empty needle matches at the start
  const char* empty = "";
  EXPECT_EQ(quarn_strstr(empty, ""), empty);
  EXPECT_EQ(quarn_strstr(h, "initrd="), h);
  EXPECT_EQ(quarn_strstr(h + 1, "initrd="), h + 9);
  EXPECT_EQ(quarn_strstr(h, "=b"), h + 15);  // match at the end
  EXPECT_EQ(quarn_strstr(h, "b "), nullptr);
  EXPECT_EQ(quarn_strstr("ab", "abc"), nullptr);  // needle longer than the rest
  EXPECT_EQ(quarn_strstr("", "a"), nullptr);
  const char* high = "\xc3\xa0x";
  EXPECT_EQ(quarn_strstr(high, "\xa0x"), high + 1);
}

}  // namespace
