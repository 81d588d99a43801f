#include "console.h"

#include <stdarg.h>

#include "efi/console_protocols.h"
#include "options.h"
#include "print.h"
#include "system_table.h"

namespace stub {
namespace {

// Units wait in the console buffer until more than this many have gathered;
// one character adds at most two more (a carriage return and a line feed, or
// a surrogate pair), and the terminating 0 follows.
constexpr uint32_t console_flush_threshold = 125;
constexpr uint32_t console_buffer_units = 130;
static_assert(console_flush_threshold + 2 + 1 <= console_buffer_units);

constexpr uint32_t message_buffer_bytes = 256;

constexpr char level_mark = 0x01;

uint32_t leading_ones(uint8_t b) {
  uint32_t n = 0;
  while (n < 8 && (b & (0x80u >> n))) ++n;
  return n;
}

// Decodes the UTF-8 sequence at text. False when its lead byte starts none, a
// following byte is no continuation byte (the terminating NUL is none, so the
// text is never read beyond it), or the value is out of range, a surrogate or
// not in its shortest form.
bool decode_utf8(const uint8_t* text, uint32_t* value, uint32_t* length) {
  const uint32_t n = leading_ones(text[0]);
  if (n < 2 || n > 4) return false;
  uint32_t v = text[0] & (0x7Fu >> n);
  for (uint32_t i = 1; i < n; ++i) {
    if ((text[i] & 0xC0) != 0x80) return false;
    v = v << 6 | (text[i] & 0x3F);
  }
  constexpr uint32_t shortest_from[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < shortest_from[n] || v >= 0x110000 || (v >= 0xD800 && v <= 0xDFFF)) return false;
  *value = v;
  *length = n;
  return true;
}

}  // namespace

EFI_STATUS console_write_utf16(const CHAR16* text) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console = system_table_pointer->ConOut;
  return console->OutputString(console, text);
}

void console_print_utf8(const char* text) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  CHAR16 buffer[console_buffer_units];
  uint32_t waiting = 0;
  while (*p) {
    if (*p == '\n') buffer[waiting++] = u'\r';
    uint32_t value, length;
    if (!decode_utf8(p, &value, &length)) {
      value = *p;
      length = 1;
    }
    if (value >= 0x10000) {
      buffer[waiting++] = static_cast<CHAR16>(0xD800 + ((value - 0x10000) >> 10));
      buffer[waiting++] = static_cast<CHAR16>(0xDC00 + (value & 0x3FF));
    } else {
      buffer[waiting++] = static_cast<CHAR16>(value);
    }
    p += length;
    if (waiting > console_flush_threshold || *p == 0) {
      buffer[waiting] = 0;
      console_write_utf16(buffer);  // a failing console is no reason to stop
      waiting = 0;
    }
  }
}

int32_t log_printf(const char* format, ...) {
  const bool marked = format[0] == level_mark;
  const bool level_digit = marked && format[1] >= '0' && format[1] <= '7';
  const int32_t level = level_digit ? format[1] - '0' : -1;
  if (print_threshold <= level) return 0;
  if (level_digit) console_print_utf8("EFI stub: ");
  const char* text = level_digit || (marked && format[1] == 'c') ? format + 2 : format;

  char message[message_buffer_bytes];
  va_list arguments;
  va_start(arguments, format);
  const uint32_t length = vsnprintf(message, sizeof message, text, arguments);
  va_end(arguments);
  console_print_utf8(message);
  if (length < message_buffer_bytes) return static_cast<int32_t>(length);
  console_print_utf8("[Message truncated]\n");
  return -1;
}

}  // namespace stub
