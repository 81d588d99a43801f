// Classes of the Latin-1 bytes, built at compile time from their definitions.
#include "text.h"

namespace {

// The classes are bits that add up rather than exclude each other: 'A' gets CHAR_UPPER and
// CHAR_HEX_LETTER, 0x09 gets CHAR_CONTROL and CHAR_BLANK, and 0x20 gets both blank bits.
constexpr uint8_t class_of(unsigned c) {
  uint8_t k = 0;
  // 0xD7 and 0xF7 are the multiplication and division signs amid the Latin-1 letters, so both
  // letter tests leave them out and the punctuation test names them.
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) k |= CHAR_UPPER;
  if ((c >= 'a' && c <= 'z') || (c >= 0xDF && c != 0xF7)) k |= CHAR_LOWER;
  if (c >= '0' && c <= '9') k |= CHAR_DIGIT;
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) k |= CHAR_CONTROL;
  // Has to follow the letter and digit tests, since it reads their bits in k to find what is left
  // of printable ASCII.
  if ((c > 0x20 && c < 0x7F && !(k & (CHAR_UPPER | CHAR_LOWER | CHAR_DIGIT))) ||
      (c >= 0xA1 && c <= 0xBF) || c == 0xD7 || c == 0xF7)
    k |= CHAR_PUNCT;
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0) k |= CHAR_BLANK;
  if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) k |= CHAR_HEX_LETTER;
  if (c == 0x20 || c == 0xA0) k |= CHAR_HARD_BLANK;
  return k;
}

struct class_table {
  uint8_t bytes[256];
};

constexpr class_table make_table() {
  class_table t{};
  for (unsigned c = 0; c < 256; ++c) t.bytes[c] = class_of(c);
  return t;
}

constexpr class_table table = make_table();
// first_non_blank has no bound of its own; a blank NUL would send it past the end of the text.
static_assert(!(table.bytes[0] & CHAR_BLANK), "the NUL ends every scan for a non-blank");

}  // namespace

extern "C" {

// The values of `table`, as a plain array that C callers can index.
const uint8_t character_class_table[256] = {
#define ROW(r) table.bytes[r + 0], table.bytes[r + 1], table.bytes[r + 2], table.bytes[r + 3], \
               table.bytes[r + 4], table.bytes[r + 5], table.bytes[r + 6], table.bytes[r + 7]
  ROW(0x00), ROW(0x08), ROW(0x10), ROW(0x18), ROW(0x20), ROW(0x28), ROW(0x30), ROW(0x38),
  ROW(0x40), ROW(0x48), ROW(0x50), ROW(0x58), ROW(0x60), ROW(0x68), ROW(0x70), ROW(0x78),
  ROW(0x80), ROW(0x88), ROW(0x90), ROW(0x98), ROW(0xA0), ROW(0xA8), ROW(0xB0), ROW(0xB8),
  ROW(0xC0), ROW(0xC8), ROW(0xD0), ROW(0xD8), ROW(0xE0), ROW(0xE8), ROW(0xF0), ROW(0xF8),
#undef ROW
};

// Text of blanks alone gives a pointer to its NUL, not null. The cast to uint8_t keeps bytes from
// 0x80 up from becoming negative indexes where char is signed.
char* first_non_blank(const char* s) {
  while (character_class_table[static_cast<uint8_t>(*s)] & CHAR_BLANK) ++s;
  return const_cast<char*>(s);
}

}  // extern "C"
