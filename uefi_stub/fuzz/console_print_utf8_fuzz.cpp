// Any bytes reach the console whole: each byte of a well-formed sequence as
// part of its character, each other byte as the Latin-1 character of its
// value, a carriage return before each line feed, and never more than the
// console buffer holds in one call.
#include <cstdlib>
#include <string>

#include "console.h"
#include "fake_firmware.h"
#include "system_table.h"
#include "utf8_reference.h"

namespace {

// The units the console must receive for text, from the reference decoder.
std::u16string expected_units(const uint8_t* text, size_t size) {
  std::u16string units;
  for (size_t i = 0; i < size;) {
    if (text[i] == '\n') units += u'\r';
    uint32_t value;
    size_t n = fuzz::well_formed_sequence(text + i, size - i, &value);
    if (n == 0) {
      value = text[i];
      n = 1;
    }
    if (value >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    } else {
      units += static_cast<char16_t>(value);
    }
    i += n;
  }
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The text is the input up to its first NUL, which the stub cannot see past.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string visible = text.substr(0, text.find('\0'));

  fake::firmware firmware;
  stub::system_table_pointer = firmware.system_table();
  stub::console_print_utf8(text.c_str());

  for (const std::u16string& units : firmware.output_calls())
    if (units.empty() || units.size() > 129) std::abort();  // 130 units with the terminator
  if (visible.empty() != firmware.output_calls().empty()) std::abort();
  if (firmware.output() != expected_units(reinterpret_cast<const uint8_t*>(visible.data()), visible.size()))
    std::abort();
  stub::system_table_pointer = nullptr;
  return 0;
}
