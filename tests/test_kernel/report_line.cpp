/*
 * Builds a line in the caller's buffer: line_start resets it, line_text and line_hex append,
 * line_finish closes it. Appending goes through line_char, which drops what exceeds the limit, so
 * line_finish has room for its two bytes.
 */
#include "report_line.h"

namespace {

// Room for the newline and the terminating NUL.
constexpr size_t LINE_LIMIT = sizeof(report_line::text) - 2;

void line_char(report_line& line, char c) {
  if (line.length < LINE_LIMIT) line.text[line.length++] = c;
}

}  // namespace

void line_start(report_line& line, const char* key) {
  line.length = 0;
  line_text(line, key);
  line_char(line, '=');
}

void line_text(report_line& line, const char* text) {
  for (; *text; ++text) line_char(line, *text);
}

void line_hex(report_line& line, uint64_t value, int digits) {
  line_text(line, "0x");
  // With 3 digits the shifts are 8, 4 and 0; higher bits of value are not shown.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) line_char(line, "0123456789abcdef"[(value >> shift) & 0xf]);
}

const char* line_finish(report_line& line) {
  line.text[line.length++] = '\n';
  line.text[line.length] = '\0';
  return line.text;
}
