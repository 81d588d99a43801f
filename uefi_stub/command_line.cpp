#include "command_line.h"

#include "console.h"
#include "measurement.h"
#include "print.h"
#include "system_table.h"
#include "text.h"

namespace stub {
namespace {

inline bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The UTF-8 length of the line in the first units of text, counted as the
// print engine converts them. Double quotes only protect blanks from being
// chosen as the cutting point.
uint32_t command_line_length(const CHAR16* text, uint32_t units) {
  if (text == nullptr) return 0;
  uint32_t bytes = 0;
  uint32_t cut = 0;
  bool quoted = false;
  for (uint32_t i = 0; i < units; ++i) {
    const uint32_t u = text[i];
    if (u < 0x80) {
      if (u == '\n' || u == 0) return bytes;
      if (u == '"')
        quoted = !quoted;
      else if (!quoted && (character_class_table[u] & CHAR_BLANK))
        cut = bytes;
      bytes += 1;
    } else if (is_high_surrogate(u) && i + 1 == units) {
      // Nothing follows to pair it with; the conversion stops before it.
    } else if (is_high_surrogate(u) && is_low_surrogate(text[i + 1])) {
      bytes += 4;
      ++i;
    } else {
      bytes += u < 0x800 ? 2 : 3;  // a lone surrogate becomes U+FFFD
    }
    if (bytes > command_line_max_bytes) {
      log_printf(MSG_ERROR "ERROR: Command line is too long: truncated to %d bytes\n", cut);
      return cut;
    }
  }
  return bytes;
}

}  // namespace

char* load_options_to_cmdline(const EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t* size_out) {
  const uint32_t size = image->LoadOptionsSize;
  const auto* text = static_cast<const CHAR16*>(image->LoadOptions);

  // The raw bytes, before anything is cut. Null options are not measured:
  // that would hash memory from address 0.
  if (size != 0 && text != nullptr)
    extend_pcr_with_event(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text)), size, MEASURE_LOAD_OPTIONS);

  const uint32_t length = command_line_length(text, size / 2);
  void* block;
  if (boot_services()->AllocatePool(EfiLoaderData, length + 1, &block) != EFI_SUCCESS) return nullptr;
  snprintf(static_cast<char*>(block), length + 1, "%.*ls", static_cast<int>(length), text);
  *size_out = length + 1;
  return static_cast<char*>(block);
}

void adjust_load_options(void**, uint32_t*) {}

}  // namespace stub
