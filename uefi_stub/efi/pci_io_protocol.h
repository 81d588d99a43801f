// The PCI I/O protocol, as far as configuration-space access and the
// function's location go.
#pragma once

#include "efi/base_types.h"

using EFI_PCI_IO_PROTOCOL_WIDTH = uint32_t;
// The value is the power of two of the element size: 0 is one byte, 1 is two and 2 is four.
inline constexpr EFI_PCI_IO_PROTOCOL_WIDTH EfiPciIoWidthUint8 = 0;
inline constexpr EFI_PCI_IO_PROTOCOL_WIDTH EfiPciIoWidthUint16 = 1;
inline constexpr EFI_PCI_IO_PROTOCOL_WIDTH EfiPciIoWidthUint32 = 2;

// Declared early because the access functions below take a pointer to it before it is defined.
struct EFI_PCI_IO_PROTOCOL;

// Two untyped slots that hold the place of a Read and Write pair, so the members after Mem and Io
// keep their offsets.
struct EFI_PCI_IO_PROTOCOL_ACCESS {
  void* Read;
  void* Write;
};

// Count is in elements of Width, not bytes: a Count of 2 with EfiPciIoWidthUint16 moves 4 bytes
// through Buffer.
struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_STATUS (*Read)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, uint32_t Offset, UINTN Count,
                     void* Buffer);
  EFI_STATUS (*Write)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, uint32_t Offset, UINTN Count,
                      void* Buffer);
};

struct EFI_PCI_IO_PROTOCOL {
  void* PollMem;
  void* PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  void* CopyMem;
  void* Map;
  void* Unmap;
  void* AllocateBuffer;
  void* FreeBuffer;
  void* Flush;
  EFI_STATUS (*GetLocation)(EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber, UINTN* BusNumber,
                            UINTN* DeviceNumber, UINTN* FunctionNumber);
  void* Attributes;
  void* GetBarAttributes;
  void* SetBarAttributes;
  uint64_t RomSize;
  void* RomImage;
};

#if EFI_LAYOUT_IS_FIRMWARE
// Two poll slots take 8 bytes and the Mem and Io pairs 8 each, which puts the configuration pair
// at 24.
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci.Read) == 24);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci.Write) == 28);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 56);
// Three slots after GetLocation end at 72, already a multiple of 8, so no padding precedes the
// 64-bit size.
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 72);
#endif
