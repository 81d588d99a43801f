#include "graphics_request.h"

#include "runtime.h"
#include "stub_data.h"
#include "text.h"

namespace stub {

STUB_DATA graphics_request_record graphics_request = {graphics_request_kind::none, 0, 0, 0, 0};

namespace {

constexpr char mode_prefix[] = "mode=";

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An item is recognised only when it ends here; the ',' is consumed.
bool item_ends(const char** cursor) {
  if (**cursor == ',') {
    ++*cursor;
    return true;
  }
  return **cursor == 0;
}

bool parse_mode_item(const char** cursor) {
  const char* end;
  const uint64_t number = scan_unsigned_number(*cursor + sizeof mode_prefix - 1, &end, 0);
  if (!item_ends(&end)) return false;
  graphics_request.kind = graphics_request_kind::mode;
  graphics_request.mode_or_width = static_cast<uint32_t>(number);
  *cursor = end;
  return true;
}

// width 'x' height, then optionally '-' and "rgb", "bgr" or a depth.
bool parse_resolution_item(const char** cursor) {
  const char* end;
  const uint64_t width = scan_unsigned_number(*cursor, &end, 10);
  if (end[0] != 'x' || !is_digit(end[1])) return false;
  const uint64_t height = scan_unsigned_number(end + 1, &end, 10);
  int32_t pixel_format = -1;
  uint64_t depth = 0;
  if (*end == '-') {
    ++end;
    if (has_prefix(end, "rgb")) {
      pixel_format = 0;
      end += 3;
    } else if (has_prefix(end, "bgr")) {
      pixel_format = 1;
      end += 3;
    } else if (is_digit(*end)) {
      depth = scan_unsigned_number(end, &end, 10);
    } else {
      return false;
    }
  }
  if (!item_ends(&end)) return false;
  graphics_request.kind = graphics_request_kind::resolution;
  graphics_request.mode_or_width = static_cast<uint32_t>(width);
  graphics_request.height = static_cast<uint32_t>(height);
  graphics_request.pixel_format = pixel_format;
  graphics_request.depth = static_cast<uint8_t>(depth);
  *cursor = end;
  return true;
}

bool parse_word_item(const char** cursor, const char* word, graphics_request_kind kind) {
  if (!has_prefix(*cursor, word)) return false;
  const char* end = *cursor + strlen(word);
  if (!item_ends(&end)) return false;
  graphics_request.kind = kind;
  *cursor = end;
  return true;
}

}  // namespace

int has_prefix(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

void parse_graphics_request(const char* text) {
  const char* cursor = text;
  while (*cursor) {
    if (has_prefix(cursor, mode_prefix) && parse_mode_item(&cursor)) continue;
    if (is_digit(*cursor) && parse_resolution_item(&cursor)) continue;
    if (parse_word_item(&cursor, "auto", graphics_request_kind::auto_)) continue;
    if (parse_word_item(&cursor, "list", graphics_request_kind::list)) continue;
    while (*cursor && *cursor != ',') ++cursor;
    if (*cursor == ',') ++cursor;
  }
}

}  // namespace stub
