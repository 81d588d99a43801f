/*
 * Checks character_class_table for all 256 byte values and the pointers that first_non_blank
 * returns. The blank bits are compared with ranges written out again here, and the ASCII half with
 * the <cctype> functions. From 0x80 up, the other classes are sampled by single letters and a
 * sign.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "text.h"

namespace {

TEST(CharacterClass, EveryByteAgainstItsDefinition) {
  for (unsigned c = 0; c < 256; ++c) {
    const uint8_t k = character_class_table[c];
    const bool blank = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0;
    EXPECT_EQ(blank, (k & CHAR_BLANK) != 0) << std::hex << c;
    EXPECT_EQ(c == 0x20 || c == 0xA0, (k & CHAR_HARD_BLANK) != 0) << std::hex << c;
    if (c < 0x80) {  // the ASCII half agrees with the C locale
      EXPECT_EQ(std::isupper(c) != 0, (k & CHAR_UPPER) != 0) << std::hex << c;
      EXPECT_EQ(std::islower(c) != 0, (k & CHAR_LOWER) != 0) << std::hex << c;
      EXPECT_EQ(std::isdigit(c) != 0, (k & CHAR_DIGIT) != 0) << std::hex << c;
      EXPECT_EQ(std::iscntrl(c) != 0, (k & CHAR_CONTROL) != 0) << std::hex << c;
      EXPECT_EQ(std::ispunct(c) != 0, (k & CHAR_PUNCT) != 0) << std::hex << c;
      // isxdigit also accepts digits, which the class leaves out: 'b' has the bit, '7' does not.
      EXPECT_EQ(std::isxdigit(c) && !std::isdigit(c), (k & CHAR_HEX_LETTER) != 0) << std::hex << c;
    }
  }
  EXPECT_EQ(0, character_class_table[0] & CHAR_BLANK);
  EXPECT_TRUE(character_class_table[0xC9] & CHAR_UPPER);  // É
  EXPECT_TRUE(character_class_table[0xE9] & CHAR_LOWER);  // é
  EXPECT_TRUE(character_class_table[0xD7] & CHAR_PUNCT);  // ×
}

TEST(FirstNonBlank, SkipsEveryBlankAndStopsAtNul) {
  // Seven blanks come before the x, hence s + 7. The escape \xa0 ends there because x is no hex
  // digit.
  const char* s = " \t\n\v\f\r\xa0x";
  EXPECT_EQ(first_non_blank(s), s + 7);
  const char* only_blanks = "  ";
  EXPECT_EQ(first_non_blank(only_blanks), only_blanks + 2);
  const char* none = "x ";
  EXPECT_EQ(first_non_blank(none), none);
}

}  // namespace
