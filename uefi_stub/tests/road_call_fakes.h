// Fakes of what the main road calls outside its own code: the other parts of
// the stub (road_calls.h) and the start-up's two routines. Each logs its
// call, with the number of firmware calls made before it, so tests can check
// the order of the road against the firmware's call log. The fake
// start_from_uefi_stub throws a decompressor_entry back to the test: the
// road never returns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "efi/base_types.h"
#include "fake_firmware.h"
#include "road_calls.h"

struct road_call {
  std::string name;
  size_t firmware_calls_before;
  std::vector<uint64_t> arguments = {};
};

// What the decompressor was entered with, and the tree as it was then.
struct decompressor_entry {
  uint32_t kernel_destination;
  uintptr_t tree;
  uint32_t tree_size;
  std::vector<uint8_t> tree_bytes;
};

struct road_fakes {
  fake::firmware* firmware = nullptr;  // whose call log the calls are counted in

  // The image the entry checks first: the answers of got_slots_within_image
  // and kernel_size_word_matches_index, and what kernel_size_word and the
  // extension table's zero fill hold.
  bool got_slots_sound = true;
  bool size_word_matches_index = true;
  uint32_t kernel_size = 0x1000;
  uint32_t zero_fill = 0;

  // reserve_kernel_region: 32 MiB allocated at kernel_base + 0x3000.
  EFI_STATUS reserve_status = EFI_SUCCESS;
  uint32_t kernel_base = 0;

  EFI_STATUS cpu_status = EFI_SUCCESS;

  // display_info_alloc allocates and installs a 64-byte record, as the real
  // one does, unless display_alloc_fails.
  bool display_alloc_fails = false;
  EFI_STATUS display_status = EFI_SUCCESS;

  stub::secure_boot_state secure_boot = stub::SECURE_BOOT_DISABLED;

  // load_option_files: with EFI_SUCCESS the file's bytes land in new pages.
  EFI_STATUS load_files_status = EFI_NOT_READY;
  std::vector<uint8_t> loaded_file;

  std::function<void()> on_stop_pci;

  std::vector<road_call> calls;
  std::vector<std::u16string> option_words;  // as load_option_files was given them

  const road_call* find(const std::string& name) const;
  std::vector<std::string> names() const;
};

// Reset by every road test.
extern road_fakes road;
