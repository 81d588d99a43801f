// Base types of the UEFI interfaces, as 32-bit ARM firmware sees them.
//
// Every firmware call follows the ARM procedure-call standard: arguments in
// r0-r3, then on the stack; a 64-bit argument takes an even/odd register pair
// or an 8-byte aligned stack slot. Declaring such arguments as uint64_t in the
// function-pointer types makes the compiler place them so.
//
// The declarations also build natively (fuzz targets), with UINTN and
// pointers at the host's width. Layouts are checked only where they are the
// firmware's, in the 32-bit builds: EFI_LAYOUT_IS_FIRMWARE guards those checks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define EFI_LAYOUT_IS_FIRMWARE (__SIZEOF_POINTER__ == 4)

using UINTN = uintptr_t;
using BOOLEAN = uint8_t;
using CHAR16 = char16_t;
using EFI_HANDLE = void*;
using EFI_EVENT = void*;
using EFI_TPL = UINTN;
using EFI_PHYSICAL_ADDRESS = uint64_t;
using EFI_VIRTUAL_ADDRESS = uint64_t;

// The result of every firmware call and of every fallible routine of the stub.
// UEFI defines it as UINTN, which is 32 bits wide on this platform; the stub's
// own routines keep it 32 bits wide everywhere.
using EFI_STATUS = uint32_t;

inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_LOAD_ERROR = 0x80000001;
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = 0x80000002;
inline constexpr EFI_STATUS EFI_UNSUPPORTED = 0x80000003;
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = 0x80000005;
inline constexpr EFI_STATUS EFI_NOT_READY = 0x80000006;
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = 0x80000007;
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = 0x80000009;
inline constexpr EFI_STATUS EFI_NOT_FOUND = 0x8000000E;
inline constexpr EFI_STATUS EFI_TIMEOUT = 0x80000012;

constexpr bool efi_error(EFI_STATUS status) { return (status & 0x80000000u) != 0; }

struct EFI_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);

struct EFI_TABLE_HEADER {
  uint64_t Signature;
  uint32_t Revision;
  uint32_t HeaderSize;
  uint32_t CRC32;
  uint32_t Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

#if EFI_LAYOUT_IS_FIRMWARE
static_assert(sizeof(UINTN) == 4 && sizeof(void*) == 4);
static_assert(sizeof(EFI_STATUS) == sizeof(UINTN));
static_assert(alignof(uint64_t) == 8, "64-bit members sit on 8-byte boundaries in firmware structures");
#endif
