// The stub's formatted print engine.
//
// Conversions: c s d i u o x X p, with the flags - + space # 0, a width and a
// precision (digits or *), and the lengths hh h l ll; "%ls" and "%lc" take
// UTF-16 and write UTF-8, never splitting a character. Any other conversion
// character ends the output. Decimal digits come from multiplications by
// constants: the engine needs no division instruction or routine.
#pragma once

#include <stdarg.h>
#include <stdint.h>

namespace stub {

// Stores what fits of the output into buffer, terminated whenever size is
// not 0, and returns the length of the whole output (terminator not counted).
uint32_t vsnprintf(char* buffer, uint32_t size, const char* format, va_list arguments);
uint32_t snprintf(char* buffer, uint32_t size, const char* format, ...);

// A width or precision at *cursor: decimal digits (32-bit, no overflow check)
// or '*', which takes the next int argument. 0, with the cursor left alone,
// when neither is there.
uint32_t read_field_number(const char** cursor, va_list* arguments);

// Writes n (below 10000) as four digits into the four bytes before end.
char* store_4_digits(char* end, uint32_t n);

// Writes n mod 10000 as four digits before end and returns n div 10000; exact
// for every n below 1,128,869,999.
uint32_t store_4_digits_carry(char* end, uint32_t n);

}  // namespace stub
