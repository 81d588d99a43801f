// What every test of the stub shares: a fresh fake firmware behind
// system_table_pointer, and the stub's variables as the image starts with them.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_firmware.h"
#include "graphics_request.h"

struct option_state {
  int32_t print_threshold;
  uint8_t skip_initrd;
  uint8_t keep_physical_mapping;
  uint8_t pci_dma_shutdown;
  uint8_t kaslr_disabled;
  uint8_t nochunk_flag;
  uint8_t reserved_efi_flag;
  stub::graphics_request_record graphics_request;
};

// The values the variables had when the test program started.
const option_state& initial_option_state();
option_state current_option_state();
void restore_initial_option_state();

class stub_test : public ::testing::Test {
 protected:
  stub_test();
  ~stub_test() override;

  // Starts over with a new firmware in the same place and the initial option
  // state, for the next case of a table.
  void renew_firmware();

 private:
  std::optional<fake::firmware> firmware_storage_;

 protected:
  fake::firmware& firmware;
};

// Bytes as a string, for comparing binary output.
std::string bytes(std::initializer_list<unsigned> values);
