// Character classes and the number scanner of the command-line parsers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Classes of the 256 Latin-1 bytes.
enum : uint8_t {
  CHAR_UPPER = 0x01,
  CHAR_LOWER = 0x02,
  CHAR_DIGIT = 0x04,
  CHAR_CONTROL = 0x08,
  CHAR_PUNCT = 0x10,
  CHAR_BLANK = 0x20,
  CHAR_HEX_LETTER = 0x40,
  CHAR_HARD_BLANK = 0x80,
};
extern const uint8_t character_class_table[256];

// The first byte at or after s whose class lacks the blank bit (the NUL has none).
char* first_non_blank(const char* s);

// Reads an unsigned number at text: no blanks, no sign, no overflow check.
// Base 0 picks 16 for "0x"/"0X" before a hexadecimal digit (consuming the
// prefix), 8 for any other leading 0, else 10. *end (when end is given)
// receives the first byte not consumed, or text itself when no digit was read.
uint64_t scan_unsigned_number(const char* text, const char** end, unsigned base);

#ifdef __cplusplus
}
#endif
