// The system table, the boot and runtime services tables and the
// configuration table. Members that no routine of the stub calls are kept as
// untyped slots so that the offsets of the others stay those of the firmware.
#pragma once

#include "efi/base_types.h"
#include "efi/memory_types.h"

struct EFI_DEVICE_PATH_PROTOCOL;
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

// Read as a little-endian number, so the lowest byte, 0x49, is the first letter in memory.
inline constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;  // "IBI SYST"

using EFI_LOCATE_SEARCH_TYPE = uint32_t;
// The search type decides which other arguments of LocateHandle count; ByProtocol uses the GUID
// and no SearchKey.
inline constexpr EFI_LOCATE_SEARCH_TYPE AllHandles = 0;
inline constexpr EFI_LOCATE_SEARCH_TYPE ByRegisterNotify = 1;
inline constexpr EFI_LOCATE_SEARCH_TYPE ByProtocol = 2;

using EFI_TIMER_DELAY = uint32_t;
// TimerPeriodic repeats at the given interval, TimerRelative fires once after it, and TimerCancel
// drops a setting made earlier.
inline constexpr EFI_TIMER_DELAY TimerCancel = 0;
inline constexpr EFI_TIMER_DELAY TimerPeriodic = 1;
inline constexpr EFI_TIMER_DELAY TimerRelative = 2;

// An event must be created with this bit before SetTimer accepts it.
inline constexpr uint32_t EVT_TIMER = 0x80000000;

// The firmware's table is called through directly, so each member must sit in its exact slot. With
// 4-byte pointers, slot n lies at 0x18 + 4 * n after the 24-byte header; a member added, dropped
// or moved would send later calls to the wrong service.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  void* RaiseTPL;
  void* RestoreTPL;
  // Memory is read as well as written: for AllocateMaxAddress and AllocateAddress it must hold the
  // limit or the address before the call.
  EFI_STATUS (*AllocatePages)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                              EFI_PHYSICAL_ADDRESS* Memory);
  EFI_STATUS (*FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  // MemoryMapSize holds the buffer's bytes on entry. If they do not suffice, the call returns
  // EFI_BUFFER_TOO_SMALL with the size needed. MapKey names this state of the map and goes stale
  // when the map changes.
  EFI_STATUS (*GetMemoryMap)(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap, UINTN* MapKey,
                             UINTN* DescriptorSize, uint32_t* DescriptorVersion);
  EFI_STATUS (*AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer);
  EFI_STATUS (*FreePool)(void* Buffer);
  EFI_STATUS (*CreateEvent)(uint32_t Type, EFI_TPL NotifyTpl, void* NotifyFunction, void* NotifyContext,
                            EFI_EVENT* Event);
  // TriggerTime counts units of 100 ns, so one second is 10,000,000.
  EFI_STATUS (*SetTimer)(EFI_EVENT Event, EFI_TIMER_DELAY Type, uint64_t TriggerTime);
  EFI_STATUS (*WaitForEvent)(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index);
  void* SignalEvent;
  EFI_STATUS (*CloseEvent)(EFI_EVENT Event);
  void* CheckEvent;
  void* InstallProtocolInterface;
  void* ReinstallProtocolInterface;
  void* UninstallProtocolInterface;
  EFI_STATUS (*HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface);
  void* Reserved;
  void* RegisterProtocolNotify;
  // BufferSize is in bytes, not handles: three 4-byte handles need 12.
  EFI_STATUS (*LocateHandle)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, void* SearchKey,
                             UINTN* BufferSize, EFI_HANDLE* Buffer);
  // DevicePath is moved on to the part of the path that the found handle does not cover, so pass a
  // copy if the start is still needed.
  EFI_STATUS (*LocateDevicePath)(const EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                 EFI_HANDLE* Device);
  // A null Table removes the entry for Guid; leave_boot_services relies on this when it withdraws
  // the exit map.
  EFI_STATUS (*InstallConfigurationTable)(const EFI_GUID* Guid, void* Table);
  void* LoadImage;
  void* StartImage;
  void* Exit;
  void* UnloadImage;
  // MapKey must be that of the current memory map. A stale key gives EFI_INVALID_PARAMETER, which
  // leave_boot_services answers with a second try.
  EFI_STATUS (*ExitBootServices)(EFI_HANDLE ImageHandle, UINTN MapKey);
  void* GetNextMonotonicCount;
  EFI_STATUS (*Stall)(UINTN Microseconds);
  void* SetWatchdogTimer;
  void* ConnectController;
  EFI_STATUS (*DisconnectController)(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                     EFI_HANDLE ChildHandle);
  void* OpenProtocol;
  void* CloseProtocol;
  void* OpenProtocolInformation;
  void* ProtocolsPerHandle;
  void* LocateHandleBuffer;
  EFI_STATUS (*LocateProtocol)(const EFI_GUID* Protocol, void* Registration, void** Interface);
  void* InstallMultipleProtocolInterfaces;
  void* UninstallMultipleProtocolInterfaces;
  void* CalculateCrc32;
  void* CopyMem;
  void* SetMem;
  void* CreateEventEx;
};

// These services outlive ExitBootServices, unlike the table above. The slot rule is the same:
// 4-byte slots after the 24-byte header.
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  void* GetTime;
  void* SetTime;
  void* GetWakeupTime;
  void* SetWakeupTime;
  // Can be called only after ExitBootServices and succeeds only once, so the layout passed in has
  // to be complete. Both sizes are in bytes.
  EFI_STATUS (*SetVirtualAddressMap)(UINTN MemoryMapSize, UINTN DescriptorSize, uint32_t DescriptorVersion,
                                     EFI_MEMORY_DESCRIPTOR* VirtualMap);
  void* ConvertPointer;
  // DataSize holds the buffer's bytes on entry and the variable's size on return.
  EFI_STATUS (*GetVariable)(const CHAR16* VariableName, const EFI_GUID* VendorGuid, uint32_t* Attributes,
                            UINTN* DataSize, void* Data);
  void* GetNextVariableName;
  EFI_STATUS (*SetVariable)(const CHAR16* VariableName, const EFI_GUID* VendorGuid, uint32_t Attributes,
                            UINTN DataSize, const void* Data);
  void* GetNextHighMonotonicCount;
  void* ResetSystem;
  void* UpdateCapsule;
  void* QueryCapsuleCapabilities;
  void* QueryVariableInfo;
};

// Bits to be combined; runtime access is valid only together with boot-service access.
inline constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 0x00000001;
inline constexpr uint32_t EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x00000002;
inline constexpr uint32_t EFI_VARIABLE_RUNTIME_ACCESS = 0x00000004;

// One entry of an array without a terminator; NumberOfTableEntries in the system table is its only
// bound.
struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  void* VendorTable;
};

// The root from which both service tables, the consoles and the configuration tables are reached.
// The console and boot-services members must not be used once ExitBootServices has succeeded.
struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  uint32_t FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};

// The firmware's list of the runtime services that it still offers after
// ExitBootServices, found as a configuration table.
struct EFI_RT_PROPERTIES_TABLE {
  uint16_t Version;
  uint16_t Length;
  // One bit for each runtime service; a clear bit means that the service is not offered after the
  // exit.
  uint32_t RuntimeServicesSupported;
};
inline constexpr uint32_t EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x80;
// No member is a pointer, so the layout is the same in every build and needs no condition.
static_assert(offsetof(EFI_RT_PROPERTIES_TABLE, RuntimeServicesSupported) == 4);

#if EFI_LAYOUT_IS_FIRMWARE
static_assert(offsetof(EFI_SYSTEM_TABLE, Hdr.Signature) == 0);
// The header ends at 0x18; the vendor pointer, revision and input handle take four bytes each and
// bring ConIn to 0x24.
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == 0x24);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 0x2C);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 0x38);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 0x3C);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 0x40);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 0x44);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 0x48);

// A 16-byte GUID and a 4-byte pointer. An 8-byte pointer would make it 24, and stepping through
// the firmware's array would go wrong.
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20);
static_assert(offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16);

static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 0x20);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePages) == 0x24);
static_assert(offsetof(EFI_BOOT_SERVICES, GetMemoryMap) == 0x28);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 0x2C);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 0x30);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 0x34);
static_assert(offsetof(EFI_BOOT_SERVICES, SetTimer) == 0x38);
static_assert(offsetof(EFI_BOOT_SERVICES, WaitForEvent) == 0x3C);
static_assert(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 0x44);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 0x58);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandle) == 0x64);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateDevicePath) == 0x68);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 0x6C);
static_assert(offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 0x80);
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 0x88);
static_assert(offsetof(EFI_BOOT_SERVICES, DisconnectController) == 0x94);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 0xAC);
// 24 bytes of header and 44 slots of four bytes make 200, so a lost or extra slot shows here even
// if it lies behind the last typed member.
static_assert(sizeof(EFI_BOOT_SERVICES) == 0xC8);

static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 0x28);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 0x30);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 0x38);
// 24 bytes of header and 14 slots of four bytes make 80.
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 0x50);
#endif
