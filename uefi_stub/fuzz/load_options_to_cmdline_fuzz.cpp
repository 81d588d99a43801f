// Any load options give a well-formed UTF-8 line of at most 1023 bytes,
// NUL-terminated inside its block, with no line feed, and leave nothing
// allocated once the line is freed.
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "fake_firmware.h"
#include "system_table.h"
#include "utf8_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fake::firmware firmware;
  stub::system_table_pointer = firmware.system_table();
  firmware.set_load_options(data, static_cast<uint32_t>(size));

  uint32_t block_size = 0;
  char* line = stub::load_options_to_cmdline(&firmware.loaded_image(), &block_size);
  if (!line || block_size == 0 || block_size > stub::command_line_max_bytes + 1) std::abort();
  const size_t length = strnlen(line, block_size);
  if (length == block_size) std::abort();  // no NUL inside the block
  // The line is the block less its NUL, or 3 bytes shorter when a lone high
  // surrogate stood just before the cut.
  if (length != block_size - 1 && length != block_size - 4) std::abort();
  if (std::memchr(line, '\n', length)) std::abort();
  if (!fuzz::well_formed(reinterpret_cast<const uint8_t*>(line), length)) std::abort();

  firmware.system_table()->BootServices->FreePool(line);
  if (!firmware.nothing_allocated() || !firmware.problems().empty()) std::abort();
  stub::system_table_pointer = nullptr;
  return 0;
}
