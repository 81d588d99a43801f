// The simple file system, its files and their information record.
#pragma once

#include "efi/base_types.h"

// The two pad bytes are spelled out so that the layout has no hidden gaps: Nanosecond starts at
// byte 8 and the whole takes 16.
struct EFI_TIME {
  uint16_t Year;
  uint8_t Month;
  uint8_t Day;
  uint8_t Hour;
  uint8_t Minute;
  uint8_t Second;
  uint8_t Pad1;
  uint32_t Nanosecond;
  int16_t TimeZone;
  uint8_t Daylight;
  uint8_t Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);

// The fixed head of the record; the NUL-terminated UTF-16 FileName follows it
// directly, at byte 80.
struct EFI_FILE_INFO {
  // Size covers this record together with its file name, whereas FileSize is the length of the
  // file's contents.
  uint64_t Size;
  uint64_t FileSize;
  uint64_t PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  uint64_t Attribute;
};
static_assert(offsetof(EFI_FILE_INFO, FileSize) == 8);
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 72);
static_assert(sizeof(EFI_FILE_INFO) == 80);

// The Attribute bit of a directory.
inline constexpr uint64_t EFI_FILE_DIRECTORY = 0x10;

inline constexpr uint64_t EFI_FILE_MODE_READ = 1;

struct EFI_FILE_PROTOCOL {
  uint64_t Revision;
  // On ARM the three pointers take r0-r2. The 64-bit OpenMode cannot start in r3, an odd register,
  // so it and Attributes go on the stack; narrower types here would misplace them.
  EFI_STATUS (*Open)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, const CHAR16* FileName,
                     uint64_t OpenMode, uint64_t Attributes);
  EFI_STATUS (*Close)(EFI_FILE_PROTOCOL* This);
  void* Delete;
  // BufferSize holds the buffer's capacity on the way in and the bytes read on the way out; 0
  // marks the end of the file.
  EFI_STATUS (*Read)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
  void* Write;
  void* GetPosition;
  void* SetPosition;
  // A buffer that is too small yields EFI_BUFFER_TOO_SMALL and the needed size in BufferSize, so a
  // caller can allocate and ask again.
  EFI_STATUS (*GetInfo)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType, UINTN* BufferSize,
                        void* Buffer);
  void* SetInfo;
  void* Flush;
};

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  uint64_t Revision;
  EFI_STATUS (*OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
};

#if EFI_LAYOUT_IS_FIRMWARE
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(offsetof(EFI_FILE_PROTOCOL, Close) == 12);
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 20);
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 36);
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);
#endif
