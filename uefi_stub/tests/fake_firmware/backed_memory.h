// Memory of the test program behind the fake's memory map: for routines that
// write through the addresses of the pages they allocate. The map becomes
// one free conventional stretch over it.
#pragma once

#include <cstdint>

#include "fake_firmware.h"

namespace fake {

class backed_memory {
 public:
  backed_memory(firmware& fw, uint32_t bytes);
  ~backed_memory();
  backed_memory(const backed_memory&) = delete;
  backed_memory& operator=(const backed_memory&) = delete;

  uint32_t start() const { return start_; }
  uint32_t end() const { return start_ + bytes_; }

 private:
  void* mapping_;
  uint32_t start_;
  uint32_t bytes_;
};

}  // namespace fake
