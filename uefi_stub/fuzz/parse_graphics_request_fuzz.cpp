// Any text leaves graphics_request as parsing its comma-separated items one
// call each would, since no item is read beyond its comma.
#include <cstdlib>
#include <cstring>
#include <string>

#include "graphics_request.h"

namespace {

bool same(const stub::graphics_request_record& a, const stub::graphics_request_record& b) {
  return a.kind == b.kind && a.mode_or_width == b.mode_or_width && a.height == b.height &&
         a.pixel_format == b.pixel_format && a.depth == b.depth;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string text = input.substr(0, input.find('\0'));
  const stub::graphics_request_record start = {stub::graphics_request_kind::none, 0, 0, 0, 0};

  stub::graphics_request = start;
  stub::parse_graphics_request(text.c_str());
  const stub::graphics_request_record whole = stub::graphics_request;
  if (static_cast<uint32_t>(whole.kind) > 4) std::abort();

  stub::graphics_request = start;
  size_t from = 0;
  for (size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1)
    stub::parse_graphics_request(text.substr(from, comma - from).c_str());
  stub::parse_graphics_request(text.substr(from).c_str());
  if (!same(whole, stub::graphics_request)) std::abort();
  return 0;
}
