// Memory kinds, allocation types and the memory descriptor of the firmware's
// memory map.
#pragma once

#include "efi/base_types.h"

using EFI_MEMORY_TYPE = uint32_t;
// These numbers are shared with the firmware: they go into allocation requests and come back in
// the Type member of a descriptor, so they cannot be renumbered.
inline constexpr EFI_MEMORY_TYPE EfiReservedMemoryType = 0;
inline constexpr EFI_MEMORY_TYPE EfiLoaderCode = 1;
inline constexpr EFI_MEMORY_TYPE EfiLoaderData = 2;
inline constexpr EFI_MEMORY_TYPE EfiBootServicesCode = 3;
inline constexpr EFI_MEMORY_TYPE EfiBootServicesData = 4;
inline constexpr EFI_MEMORY_TYPE EfiRuntimeServicesCode = 5;
inline constexpr EFI_MEMORY_TYPE EfiRuntimeServicesData = 6;
inline constexpr EFI_MEMORY_TYPE EfiConventionalMemory = 7;
inline constexpr EFI_MEMORY_TYPE EfiUnusableMemory = 8;
inline constexpr EFI_MEMORY_TYPE EfiACPIReclaimMemory = 9;
inline constexpr EFI_MEMORY_TYPE EfiACPIMemoryNVS = 10;
inline constexpr EFI_MEMORY_TYPE EfiMemoryMappedIO = 11;
inline constexpr EFI_MEMORY_TYPE EfiMemoryMappedIOPortSpace = 12;
inline constexpr EFI_MEMORY_TYPE EfiPalCode = 13;
inline constexpr EFI_MEMORY_TYPE EfiPersistentMemory = 14;
inline constexpr EFI_MEMORY_TYPE EfiUnacceptedMemoryType = 15;
// A bound one past the last kind above, not a kind of memory itself.
inline constexpr EFI_MEMORY_TYPE EfiMaxMemoryType = 16;

using EFI_ALLOCATE_TYPE = uint32_t;
// The type decides how AllocatePages reads the address passed in: ignored, taken as the highest
// acceptable address, or taken as the exact place wanted.
inline constexpr EFI_ALLOCATE_TYPE AllocateAnyPages = 0;
inline constexpr EFI_ALLOCATE_TYPE AllocateMaxAddress = 1;
inline constexpr EFI_ALLOCATE_TYPE AllocateAddress = 2;

inline constexpr uint64_t EFI_MEMORY_XP = 0x4000;
inline constexpr uint64_t EFI_MEMORY_RO = 0x20000;
inline constexpr uint64_t EFI_MEMORY_HOT_PLUGGABLE = 0x100000;
// Bit 63, so the test needs the full 64-bit Attribute. It marks regions that runtime services
// still use after ExitBootServices and that therefore need a virtual address.
inline constexpr uint64_t EFI_MEMORY_RUNTIME = 0x8000000000000000ull;

// The unit of NumberOfPages, whatever page size the kernel uses. Size and shift must agree: 1 <<
// 12 is 0x1000.
inline constexpr uint32_t EFI_PAGE_SIZE = 0x1000;
inline constexpr uint32_t EFI_PAGE_SHIFT = 12;

// Firmware maps step from one descriptor to the next by their DescriptorSize,
// which may exceed this structure.
struct EFI_MEMORY_DESCRIPTOR {
  uint32_t Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  uint64_t NumberOfPages;
  uint64_t Attribute;
};
// Checked in every build, as the members have the same width everywhere; four bytes of padding
// follow Type.
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Type) == 0);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);
// This is the size of the known part only. With a DescriptorSize of 48, descriptor 2 starts at
// byte 96, not 80.
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
