// The memory-attribute protocol.
#pragma once

#include "efi/base_types.h"

// A table of firmware entry points; each call takes the protocol pointer itself as This.
struct EFI_MEMORY_ATTRIBUTE_PROTOCOL {
  // The one call with a pointer for Attributes: the result comes back through it, while the other
  // two take a mask by value.
  EFI_STATUS (*GetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This, EFI_PHYSICAL_ADDRESS BaseAddress,
                                    uint64_t Length, uint64_t* Attributes);
  EFI_STATUS (*SetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This, EFI_PHYSICAL_ADDRESS BaseAddress,
                                    uint64_t Length, uint64_t Attributes);
  // Set adds the bits in its mask and Clear removes them, so exchanging one protection for another
  // takes both calls.
  EFI_STATUS (*ClearMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This, EFI_PHYSICAL_ADDRESS BaseAddress,
                                      uint64_t Length, uint64_t Attributes);
};

#if EFI_LAYOUT_IS_FIRMWARE
static_assert(offsetof(EFI_MEMORY_ATTRIBUTE_PROTOCOL, SetMemoryAttributes) == 4);
static_assert(offsetof(EFI_MEMORY_ATTRIBUTE_PROTOCOL, ClearMemoryAttributes) == 8);
#endif
