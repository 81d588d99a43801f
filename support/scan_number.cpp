// The number scanner of the option parsers.
#include "text.h"

namespace {

// The value of c as a digit of base, or base itself when c is none.
inline unsigned digit_value(char c, unsigned base) {
  unsigned v;
  if (c >= '0' && c <= '9')
    v = static_cast<unsigned>(c - '0');
  else if (c >= 'a' && c <= 'f')
    v = static_cast<unsigned>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F')
    v = static_cast<unsigned>(c - 'A' + 10);
  else
    return base;
  return v < base ? v : base;
}

}  // namespace

extern "C" uint64_t scan_unsigned_number(const char* text, const char** end, unsigned base) {
  const char* p = text;
  if (base == 0) {
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2], 16) < 16) {
      base = 16;
      p += 2;
    } else {
      base = p[0] == '0' ? 8 : 10;
    }
  }
  uint64_t value = 0;
  for (unsigned d; (d = digit_value(*p, base)) < base; ++p) value = value * base + d;
  if (end) *end = p;
  return value;
}
