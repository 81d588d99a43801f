// The fake's random-number protocol.
#pragma once

#include <cstdint>

#include "efi/rng_protocol.h"

namespace fake {

struct rng_source {
  EFI_HANDLE handle = nullptr;
  EFI_RNG_PROTOCOL protocol = {};
  bool raw_supported = true;      // GetRNG with EFI_RNG_ALGORITHM_RAW; else EFI_UNSUPPORTED
  bool default_supported = true;  // GetRNG with no algorithm; else EFI_UNSUPPORTED
  uint8_t next_byte = 0x01;       // the bytes handed out count up from here
};

}  // namespace fake
