// Any line is parsed in the parser's own copy: the sanitizers catch any read
// or write beyond the line or the copy, the line stays as it was, the copy is
// given back, and the option state holds only values the options can set.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fake_firmware.h"
#include "graphics_request.h"
#include "options.h"
#include "system_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fake::firmware firmware;
  stub::system_table_pointer = firmware.system_table();
  stub::print_threshold = 7;
  stub::skip_initrd = 0;
  stub::keep_physical_mapping = 0;
  stub::pci_dma_shutdown = 0;
  stub::kaslr_disabled = 1;
  stub::nochunk_flag = 0;
  stub::reserved_efi_flag = 0;
  stub::graphics_request = {stub::graphics_request_kind::none, 0, 0, 0, 0};

  // Exactly the input and a NUL, so that any read beyond is seen.
  const std::unique_ptr<char[]> line(new char[size + 1]);
  std::memcpy(line.get(), data, size);
  line[size] = 0;

  if (stub::apply_command_line_options(line.get()) != EFI_SUCCESS) std::abort();
  if (std::memcmp(line.get(), data, size) != 0 || line[size] != 0) std::abort();
  if (!firmware.nothing_allocated() || !firmware.problems().empty()) std::abort();
  const int32_t t = stub::print_threshold;
  if (t != 7 && t != 4 && t != 10) std::abort();
  if (stub::skip_initrd > 1 || stub::keep_physical_mapping > 1 || stub::pci_dma_shutdown > 1 ||
      stub::kaslr_disabled != 1 || stub::nochunk_flag > 1 || stub::reserved_efi_flag != 0)
    std::abort();
  if (static_cast<uint32_t>(stub::graphics_request.kind) > 4) std::abort();
  stub::system_table_pointer = nullptr;
  return 0;
}
