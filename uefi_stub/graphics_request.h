// The graphics mode that the "video" option asks for.
#pragma once

#include "efi/base_types.h"

namespace stub {

enum class graphics_request_kind : uint32_t {
  none = 0,
  mode = 1,        // mode_or_width is a mode number
  resolution = 2,  // all fields count
  auto_ = 3,       // the largest mode ("auto" itself is a C++ keyword)
  list = 4,        // list the modes, keep the current one
};

// Fields the current kind does not use keep what earlier items wrote there.
struct graphics_request_record {
  graphics_request_kind kind;
  uint32_t mode_or_width;
  uint32_t height;
  int32_t pixel_format;  // 0 RGB, 1 BGR (8 bits each, reserved byte last), -1 any
  uint8_t depth;         // bits per pixel; 0 is any depth
};

extern graphics_request_record graphics_request;

// Reads the comma-separated items after "efifb:" into graphics_request; the
// last recognised item counts, anything else is skipped silently.
void parse_graphics_request(const char* text);

// 1 when text begins with prefix (case matters), else 0.
int has_prefix(const char* text, const char* prefix);

}  // namespace stub
