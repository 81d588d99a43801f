// The firmware console and the stub's levelled messages.
//
// A message format may begin with a level mark, the byte 0x01 and a level
// digit: it is shown only below print_threshold, with the prefix "EFI stub: ".
// A format without a mark always shows, without the prefix.
#pragma once

#include "efi/base_types.h"

#define MSG_ERROR "\001" "3"
#define MSG_WARNING "\001" "4"
#define MSG_INFO "\001" "6"
#define MSG_DEBUG "\001" "7"

namespace stub {

// OutputString of the console with a NUL-terminated UTF-16 text.
EFI_STATUS console_write_utf16(const CHAR16* text);

// Writes UTF-8 text to the console, with a carriage return before every line
// feed. A byte that does not start a valid, shortest-form sequence shows as
// the Latin-1 character of its value.
void console_print_utf8(const char* text);

// Formats a message of at most 255 bytes and shows it when its level allows.
// Returns 0 when it is not shown, its length when it fitted, -1 when it was cut.
int32_t log_printf(const char* format, ...);

}  // namespace stub
