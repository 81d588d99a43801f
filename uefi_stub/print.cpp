#include "print.h"

#include "efi/base_types.h"
#include "runtime.h"

namespace stub {
namespace {

constexpr char digit_alphabet[] = "0123456789ABCDEF";
constexpr char lower_case_bit = 0x20;  // leaves '0'-'9' alone, turns 'A'-'F' into 'a'-'f'

constexpr uint32_t default_string_precision = 0x7FFFFFFF;
constexpr uint32_t pointer_digits = 8;
constexpr char null_text[] = "(null)";
constexpr uint32_t null_text_length = sizeof null_text - 1;

// A 64-bit value has at most 22 octal digits; the decimal conversion writes
// five groups of four.
constexpr uint32_t digit_area_size = 24;

enum : uint32_t {
  FLAG_LEFT = 1,
  FLAG_PLUS = 2,
  FLAG_SPACE = 4,
  FLAG_ALTERNATE = 8,
  FLAG_ZERO = 16,
};

enum class length_modifier { none, hh, h, l, ll };

struct field_spec {
  uint32_t flags;
  uint32_t width;
  uint32_t precision;
  // Tells "%.0d" from "%d": with a precision of 0 the value 0 prints no digit, without one it
  // prints "0".
  bool has_precision;
  length_modifier length;
};

// Output beyond the buffer is counted, never stored.
struct output {
  char* buffer;
  uint32_t size;
  // Bytes produced so far, stored or not; it may run past size and is what vsnprintf returns.
  uint32_t position;
};

inline void put(output& out, char c) {
  if (out.position < out.size) out.buffer[out.position] = c;
  ++out.position;
}

void put_repeated(output& out, char c, uint32_t count) {
  while (count--) put(out, c);
}

// A multi-byte UTF-8 sequence goes into the buffer whole or not at all. The 0
// stored first ends the stored text where a sequence did not fit.
void put_sequence(output& out, const char* bytes, uint32_t length) {
  if (out.position < out.size) {
    out.buffer[out.position] = 0;
    if (length < out.size - out.position) memcpy(out.buffer + out.position, bytes, length);
  }
  // Advances even when nothing was stored. With size 8 and position 5, a 3-byte sequence would
  // leave no room for the NUL, so position becomes 8 and put stores nothing more.
  out.position += length;
}

// length counts UTF-8 bytes, not characters, so field widths do too. FLAG_LEFT decides whether
// this function or pad_after writes the blanks.
void pad_before(output& out, const field_spec& f, uint32_t length) {
  if (!(f.flags & FLAG_LEFT) && f.width > length) put_repeated(out, ' ', f.width - length);
}

void pad_after(output& out, const field_spec& f, uint32_t length) {
  if ((f.flags & FLAG_LEFT) && f.width > length) put_repeated(out, ' ', f.width - length);
}

inline bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

struct utf16_extent {
  uint32_t bytes;  // UTF-8 bytes of the characters taken
  uint32_t units;  // UTF-16 units they come from
};

// The characters of text that fit whole into precision bytes of UTF-8. No
// unit beyond the last one taken is read, except the one after a high
// surrogate that is taken.
utf16_extent measure_utf16(const CHAR16* text, uint32_t precision) {
  utf16_extent e{0, 0};
  while (e.bytes < precision) {
    const uint32_t u = text[e.units];
    if (u == 0) break;
    uint32_t length = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    if (length > precision - e.bytes) break;
    uint32_t taken = 1;
    if (is_high_surrogate(u)) {
      // A pair would need 4 bytes and only 3 are left. Stopping here avoids reading the next unit,
      // though a lone surrogate would have fitted in 3 bytes.
      if (e.bytes + 3 == precision) break;
      if (is_low_surrogate(text[e.units + 1])) {
        length = 4;
        taken = 2;
      }
    }
    e.bytes += length;
    e.units += taken;
  }
  return e;
}

// Takes values from 0x80 up; smaller ones go through put. The loop fills the continuation bytes
// from the last, six bits each, and what remains of value belongs to the lead byte: 0x20AC gives
// E2 82 AC.
void put_code_point(output& out, uint32_t value) {
  char bytes[4];
  uint32_t length;
  uint32_t lead;
  if (value < 0x800) {
    length = 2;
    lead = 0xC0;
  } else if (value < 0x10000) {
    length = 3;
    lead = 0xE0;
  } else {
    length = 4;
    lead = 0xF0;
  }
  for (uint32_t i = length - 1; i > 0; --i, value >>= 6) bytes[i] = static_cast<char>(0x80 | (value & 0x3F));
  bytes[0] = static_cast<char>(lead | value);
  put_sequence(out, bytes, length);
}

void put_utf16(output& out, const CHAR16* text, uint32_t units) {
  for (uint32_t i = 0; i < units; ++i) {
    const uint32_t u = text[i];
    if (u < 0x80) {
      put(out, static_cast<char>(u));
    } else if (is_high_surrogate(u) && i + 1 < units && is_low_surrogate(text[i + 1])) {
      // 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      put_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
      // An unpaired surrogate becomes the replacement character, whose 3 bytes match what
      // measure_utf16 counted for it.
      put_code_point(out, 0xFFFD);
    } else {
      put_code_point(out, u);
    }
  }
}

void format_utf16(output& out, const field_spec& f, const CHAR16* text, uint32_t precision) {
  const utf16_extent e = measure_utf16(text, precision);
  pad_before(out, f, e.bytes);
  put_utf16(out, text, e.units);
  pad_after(out, f, e.bytes);
}

void format_bytes(output& out, const field_spec& f, const char* text, uint32_t length) {
  pad_before(out, f, length);
  for (uint32_t i = 0; i < length; ++i) put(out, text[i]);
  pad_after(out, f, length);
}

void format_string(output& out, const field_spec& f, va_list* arguments) {
  const uint32_t precision = f.has_precision ? f.precision : default_string_precision;
  if (f.length == length_modifier::l) {
    const CHAR16* text = va_arg(*arguments, const CHAR16*);
    if (text) return format_utf16(out, f, text, precision);
  } else {
    const char* text = va_arg(*arguments, const char*);
    // The search stops after precision bytes, so "%.4s" can print a four-byte array that has no
    // terminator.
    if (text) return format_bytes(out, f, text, static_cast<uint32_t>(strnlen(text, precision)));
  }
  format_bytes(out, f, null_text, precision >= null_text_length ? null_text_length : 0);
}

void format_character(output& out, const field_spec& f, va_list* arguments) {
  const int value = va_arg(*arguments, int);
  if (f.length == length_modifier::l) {
    const CHAR16 unit[2] = {static_cast<CHAR16>(value), 0};
    return format_utf16(out, f, unit, default_string_precision);
  }
  const char byte = static_cast<char>(value);
  format_bytes(out, f, &byte, 1);
}

// Writes the decimal digits of v (not 0) ending at end and returns their
// count. The value is taken apart into 16-bit pieces and put together again
// in groups of four decimal digits, from 2^16 = 6*10^4 + 5536,
// 2^32 = 42*10^8 + 9496*10^4 + 7296 and
// 2^48 = 281*10^12 + 4749*10^8 + 7671*10^4 + 656.
uint32_t decimal_digits(uint64_t v, char* end) {
  const uint32_t a0 = static_cast<uint32_t>(v) & 0xFFFF;
  const uint32_t a1 = static_cast<uint32_t>(v >> 16) & 0xFFFF;
  const uint32_t a2 = static_cast<uint32_t>(v >> 32) & 0xFFFF;
  const uint32_t a3 = static_cast<uint32_t>(v >> 48);
  // For 65536 only a1 is set, to 1: the lowest group is 5536 and the next is 6, stored as 0006.
  // The largest possible sum here is 65535 * 13489 = 884001615, which fits in 32 bits.
  uint32_t carry = store_4_digits_carry(end, a0 + 5536 * a1 + 7296 * a2 + 656 * a3);
  carry = store_4_digits_carry(end - 4, carry + 6 * a1 + 9496 * a2 + 7671 * a3);
  carry = store_4_digits_carry(end - 8, carry + 42 * a2 + 4749 * a3);
  carry = store_4_digits_carry(end - 12, carry + 281 * a3);
  store_4_digits(end - 16, carry);
  const char* first = end - 20;
  while (*first == '0') ++first;  // v is not 0: a non-zero digit stops this
  return static_cast<uint32_t>(end - first);
}

uint64_t fetch_integer(va_list* arguments, length_modifier length, bool is_signed) {
  if (length == length_modifier::ll) {
    if (is_signed) return static_cast<uint64_t>(va_arg(*arguments, long long));
    return va_arg(*arguments, unsigned long long);
  }
  // "l" is read as 32 bits, like no modifier at all. Signed narrow values are sign-extended to 64
  // bits, so 0xFF under "hhd" comes back as -1 and format_integer can test one sign bit for every
  // length.
  const uint32_t slot = va_arg(*arguments, unsigned int);
  switch (length) {
    case length_modifier::hh:
      return is_signed ? static_cast<uint64_t>(static_cast<int8_t>(slot)) : static_cast<uint8_t>(slot);
    case length_modifier::h:
      return is_signed ? static_cast<uint64_t>(static_cast<int16_t>(slot)) : static_cast<uint16_t>(slot);
    default:
      return is_signed ? static_cast<uint64_t>(static_cast<int32_t>(slot)) : slot;
  }
}

void format_integer(output& out, field_spec f, char conversion, va_list* arguments) {
  const bool is_signed = conversion == 'd' || conversion == 'i';
  uint64_t value;
  if (conversion == 'p') {
    value = va_arg(*arguments, unsigned int);
    // '0' gives way only to a precision written in the format; these 8
    // digits are what 'p' takes when none is written, so '%012p' of 0x1234
    // still fills its width with zeros: '000000001234'.
    if (!f.has_precision) {
      f.precision = pointer_digits;
      f.has_precision = true;
    }
  } else {
    value = fetch_integer(arguments, f.length, is_signed);
  }

  char sign = 0;
  if (is_signed) {
    if (static_cast<int64_t>(value) < 0) {
      // Unsigned negation also works for the lowest 64-bit value, whose magnitude 2^63 has no
      // signed form.
      value = 0 - value;
      sign = '-';
    } else if (f.flags & FLAG_PLUS) {
      sign = '+';
    } else if (f.flags & FLAG_SPACE) {
      sign = ' ';
    }
  }

  // Digits are produced from the least significant end; 0 gives none.
  char area[digit_area_size];
  char* const end = area + digit_area_size;
  char* first = end;
  if (conversion == 'x' || conversion == 'X' || conversion == 'p') {
    const char lower = conversion == 'X' ? 0 : lower_case_bit;
    for (; value; value >>= 4) *--first = digit_alphabet[value & 15] | lower;
  } else if (conversion == 'o') {
    for (; value; value >>= 3) *--first = static_cast<char>('0' + (value & 7));
  } else if (value) {
    first = end - decimal_digits(value, end);
  }
  const uint32_t digits = static_cast<uint32_t>(end - first);

  uint32_t digit_field = f.has_precision ? f.precision : 1;
  if (digit_field < digits) digit_field = digits;

  const char* prefix = nullptr;
  if (f.flags & FLAG_ALTERNATE) {
    if (conversion == 'o') {
      // A leading zero is added only when the precision has not supplied one: 8 gives "010". For
      // the value 0 without a precision, digits is 0 and digit_field is 1, so a single "0" comes
      // out.
      if (digit_field == digits) ++digit_field;
    } else if (conversion != 'd' && conversion != 'i' && conversion != 'u' && digit_field != 0) {
      prefix = conversion == 'X' ? "0X" : "0x";
    }
  }

  const uint32_t decoration = (sign ? 1 : 0) + (prefix ? 2 : 0);
  // Zero padding goes between the sign or prefix and the digits: -42 at width 6 has one byte of
  // decoration, so digit_field becomes 5 and the result is "-00042".
  if ((f.flags & FLAG_ZERO) && f.width > decoration && f.width - decoration > digit_field)
    digit_field = f.width - decoration;

  const uint32_t length = decoration + digit_field;
  pad_before(out, f, length);
  if (sign) put(out, sign);
  if (prefix) {
    put(out, prefix[0]);
    put(out, prefix[1]);
  }
  put_repeated(out, '0', digit_field - digits);
  for (const char* d = first; d < end; ++d) put(out, *d);
  pad_after(out, f, length);
}

// Reads flags, width, precision and length at *cursor.
field_spec read_field_spec(const char** cursor, va_list* arguments) {
  field_spec f{0, 0, 0, false, length_modifier::none};
  for (;; ++*cursor) {
    const char c = **cursor;
    if (c == '-') f.flags |= FLAG_LEFT;
    else if (c == '+') f.flags |= FLAG_PLUS;
    else if (c == ' ') f.flags |= FLAG_SPACE;
    else if (c == '#') f.flags |= FLAG_ALTERNATE;
    else if (c == '0') f.flags |= FLAG_ZERO;
    else break;
  }

  const bool width_argument = **cursor == '*';
  f.width = read_field_number(cursor, arguments);
  // An argument of -8 means width 8, left-aligned. A literal above 0x7FFFFFFF would look negative
  // too, which is why the '*' is remembered.
  if (width_argument && static_cast<int32_t>(f.width) < 0) {
    f.flags |= FLAG_LEFT;
    f.width = 0 - f.width;
  }

  if (**cursor == '.') {
    ++*cursor;
    const bool precision_argument = **cursor == '*';
    f.precision = read_field_number(cursor, arguments);
    // A negative precision argument counts as none given, while a '.' without digits is a
    // precision of 0.
    f.has_precision = !(precision_argument && static_cast<int32_t>(f.precision) < 0);
  }

  // Has to follow both numbers, since a negative width argument can still set FLAG_LEFT.
  if ((f.flags & FLAG_LEFT) || f.has_precision) f.flags &= ~FLAG_ZERO;

  if (**cursor == 'h') {
    ++*cursor;
    f.length = length_modifier::h;
    if (**cursor == 'h') {
      ++*cursor;
      f.length = length_modifier::hh;
    }
  } else if (**cursor == 'l') {
    ++*cursor;
    f.length = length_modifier::l;
    if (**cursor == 'l') {
      ++*cursor;
      f.length = length_modifier::ll;
    }
  }
  return f;
}

}  // namespace

uint32_t read_field_number(const char** cursor, va_list* arguments) {
  const char* p = *cursor;
  if (*p == '*') {
    *cursor = p + 1;
    return static_cast<uint32_t>(va_arg(*arguments, int));
  }
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
  *cursor = p;
  return value;
}

char* store_4_digits(char* end, uint32_t n) {
  // (n * 0xCCD) >> 15 is n / 10 for every n below 10000.
  for (int i = 1; i <= 4; ++i) {
    const uint32_t tenth = (n * 0xCCD) >> 15;
    end[-i] = static_cast<char>('0' + (n - tenth * 10));
    n = tenth;
  }
  return end;
}

uint32_t store_4_digits_carry(char* end, uint32_t n) {
  // The factor is 2^43 / 10000 rounded up, so the shift divides by 10000: 12345 stores "2345" and
  // returns 1. This is exact for the sums decimal_digits passes, at most 884001615; a larger n
  // needs a new check.
  const uint32_t carry = static_cast<uint32_t>((static_cast<uint64_t>(n) * 0x346DC5D7) >> 43);
  store_4_digits(end, n - carry * 10000);
  return carry;
}

uint32_t vsnprintf(char* buffer, uint32_t size, const char* format, va_list arguments) {
  va_list args;
  // The helpers take a pointer to the list. Where va_list is an array type, the parameter has
  // decayed to a pointer and its address would have the wrong type, so a local copy is used.
  va_copy(args, arguments);
  output out{buffer, size, 0};
  const char* p = format;
  for (;;) {
    if (*p == 0) break;
    if (*p != '%') {
      put(out, *p++);
      continue;
    }
    ++p;
    if (*p == '%') {
      put(out, *p++);
      continue;
    }
    const field_spec f = read_field_spec(&p, &args);
    const char conversion = *p;
    if (conversion == 'c') {
      format_character(out, f, &args);
    } else if (conversion == 's') {
      format_string(out, f, &args);
    } else if (conversion == 'd' || conversion == 'i' || conversion == 'u' || conversion == 'o' ||
               conversion == 'x' || conversion == 'X' || conversion == 'p') {
      format_integer(out, f, conversion, &args);
    } else {
      break;  // an unknown conversion, or the format's end, ends the output
    }
    ++p;
  }
  va_end(args);
  // With size 8 and 20 bytes counted, the NUL goes to index 7. A size of 0 stores nothing, so a
  // caller can use it to learn the length.
  if (size != 0) buffer[out.position < size ? out.position : size - 1] = 0;
  return out.position;
}

uint32_t snprintf(char* buffer, uint32_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const uint32_t length = vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  return length;
}

}  // namespace stub
