// The loaded-image protocol on the stub's own image handle.
#pragma once

#include "efi/base_types.h"
#include "efi/memory_types.h"

struct EFI_DEVICE_PATH_PROTOCOL;
struct EFI_SYSTEM_TABLE;

// The firmware fills this record and the stub reads it in place, so order and width of the members
// are fixed by the platform. Where pointers and handles take 4 bytes, the assertions below pin the
// layout.
struct EFI_LOADED_IMAGE_PROTOCOL {
  uint32_t Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  void* Reserved;
  // A byte count, not a character count: ten UTF-16 units give 20.
  uint32_t LoadOptionsSize;  // bytes
  void* LoadOptions;         // UTF-16 text from whoever started the image
  void* ImageBase;
  uint64_t ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  void* Unload;
};

#if EFI_LAYOUT_IS_FIRMWARE
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 12);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 16);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 24);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 28);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 32);
// ImageBase ends at byte 36, but a 64-bit member needs 8-byte alignment, so four bytes of padding
// come first.
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 56);
// Unload ends at byte 60; tail padding rounds the size up to a multiple of 8.
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 64);
#endif
