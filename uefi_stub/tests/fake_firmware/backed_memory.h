// Real memory behind a stretch of the fake firmware's memory map, for tests
// in which the stub writes through the addresses of the pages it allocates
// (device trees, loaded files, a moved image): the model's addresses are then
// the process's own. The stub holds page addresses in 32 bits, so the memory
// lies below 4 GiB in the native build too.
#pragma once

#include <cstdint>

#include "fake_firmware.h"
#include "memory_model.h"

namespace fake {

class backed_memory {
 public:
  // bytes of zeroed memory from a multiple of alignment (a power of two, at
  // least a page).
  explicit backed_memory(uint32_t bytes, uint32_t alignment = EFI_PAGE_SIZE);
  // The same, made the whole memory map of fw: one free stretch.
  backed_memory(firmware& fw, uint32_t bytes);
  ~backed_memory();
  backed_memory(const backed_memory&) = delete;
  backed_memory& operator=(const backed_memory&) = delete;

  uint32_t start() const { return start_; }
  uint64_t end() const { return static_cast<uint64_t>(start_) + bytes_; }
  // The stretch as free memory of the map.
  memory_region free_region() const { return {EfiConventionalMemory, start_, bytes_ >> EFI_PAGE_SHIFT}; }
  // The byte at an address inside the stretch.
  uint8_t* at(uint64_t address) const { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }

 private:
  void* mapping_;
  uint64_t mapping_bytes_;
  uint32_t start_;
  uint32_t bytes_;
};

}  // namespace fake
