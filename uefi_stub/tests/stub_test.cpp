/*
 * Keeps tests independent by putting the stub's global variables back to their start values
 * whenever a new fake firmware is made. Those values are captured once, before any test runs. Each
 * firmware is asked for its problems before it is replaced or destroyed, so a misuse of it fails
 * the test that caused it.
 */
#include "stub_test.h"

#include "file_loader.h"
#include "options.h"
#include "system_table.h"

option_state current_option_state() {
  using namespace stub;
  // The initialiser goes by position, so the order must match the fields of option_state. A new
  // variable has to be added there, here and in restore_initial_option_state.
  return {print_threshold, skip_initrd,  keep_physical_mapping, pci_dma_shutdown,
          kaslr_disabled,  nochunk_flag, reserved_efi_flag,     graphics_request};
}

namespace {
// Taken during the program's dynamic initialisation, after the constant
// initialisation that gives the stub's variables their image values.
const option_state initial_state = current_option_state();
}  // namespace

const option_state& initial_option_state() { return initial_state; }

void restore_initial_option_state() {
  using namespace stub;
  print_threshold = initial_state.print_threshold;
  skip_initrd = initial_state.skip_initrd;
  keep_physical_mapping = initial_state.keep_physical_mapping;
  pci_dma_shutdown = initial_state.pci_dma_shutdown;
  kaslr_disabled = initial_state.kaslr_disabled;
  nochunk_flag = initial_state.nochunk_flag;
  reserved_efi_flag = initial_state.reserved_efi_flag;
  graphics_request = initial_state.graphics_request;
}

namespace {
// Interfaces that the stub keeps across calls belong to the firmware they
// came from.
void forget_firmware_interfaces() { stub::device_path_from_text_interface = nullptr; }
}  // namespace

// firmware_storage_ is declared before `firmware`, so the optional already exists when emplace
// fills it and the reference is bound.
stub_test::stub_test() : firmware(firmware_storage_.emplace()) {
  stub::system_table_pointer = firmware.system_table();
  restore_initial_option_state();
  forget_firmware_interfaces();
}

stub_test::~stub_test() {
  EXPECT_THAT(firmware.problems(), ::testing::IsEmpty());
  stub::system_table_pointer = nullptr;
}

void stub_test::renew_firmware() {
  EXPECT_THAT(firmware.problems(), ::testing::IsEmpty());
  firmware_storage_.reset();
  // emplace builds the new firmware in the optional's own storage, so the `firmware` reference,
  // which cannot be rebound, names the new one. The system table pointer is still set again, as it
  // comes from the new object.
  firmware_storage_.emplace();
  stub::system_table_pointer = firmware.system_table();
  restore_initial_option_state();
  forget_firmware_interfaces();
}

std::string bytes(std::initializer_list<unsigned> values) {
  std::string s;
  for (unsigned v : values) s += static_cast<char>(v);
  return s;
}
