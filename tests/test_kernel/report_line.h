// One `key=value` line of the report, built in a fixed buffer on the stack.
// A line that would not fit is cut; no key and value of the report come near
// the limit.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct report_line {
  char text[64];
  size_t length;
};

// Starts a line with "key=".
void line_start(report_line& line, const char* key);
void line_text(report_line& line, const char* text);
// "0x" and `digits` lower-case hex digits of `value`, leading zeros kept.
void line_hex(report_line& line, uint64_t value, int digits);
// Ends the line with a newline and returns it as a NUL-terminated text.
const char* line_finish(report_line& line);
