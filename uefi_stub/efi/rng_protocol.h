// The random-number protocol.
#pragma once

#include "efi/base_types.h"

using EFI_RNG_ALGORITHM = EFI_GUID;

struct EFI_RNG_PROTOCOL {
  // The list size is in bytes and goes both ways: room offered on entry, room used or needed on
  // return.
  EFI_STATUS (*GetInfo)(EFI_RNG_PROTOCOL* This, UINTN* RNGAlgorithmListSize, EFI_RNG_ALGORITHM* RNGAlgorithmList);
  // A null RNGAlgorithm selects the firmware's default one.
  EFI_STATUS (*GetRNG)(EFI_RNG_PROTOCOL* This, const EFI_RNG_ALGORITHM* RNGAlgorithm, UINTN RNGValueLength,
                       uint8_t* RNGValue);
};

#if EFI_LAYOUT_IS_FIRMWARE
static_assert(offsetof(EFI_RNG_PROTOCOL, GetRNG) == 4);
#endif
