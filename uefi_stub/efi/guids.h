// The GUIDs of the protocols, configuration tables and variables the stub
// uses, written in their registry form and turned into the firmware's byte
// order at compile time.
#pragma once

#include "efi/base_types.h"

namespace efi_guid_text {

// Not constexpr: reaching it in a constant evaluation makes a malformed
// GUID text a compile error.
void malformed_guid_text();

consteval uint32_t hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  malformed_guid_text();
  return 0;
}

consteval uint32_t hex_field(const char* text, unsigned first, unsigned digits) {
  uint32_t value = 0;
  for (unsigned i = 0; i < digits; ++i) value = value << 4 | hex_digit(text[first + i]);
  return value;
}

}  // namespace efi_guid_text

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx": the first three groups are stored
// little-endian, the last eight bytes in text order.
template <size_t N>
consteval EFI_GUID efi_guid(const char (&text)[N]) {
  using namespace efi_guid_text;
  if (N != 37 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') malformed_guid_text();
  EFI_GUID g{};
  g.Data1 = hex_field(text, 0, 8);
  g.Data2 = static_cast<uint16_t>(hex_field(text, 9, 4));
  g.Data3 = static_cast<uint16_t>(hex_field(text, 14, 4));
  g.Data4[0] = static_cast<uint8_t>(hex_field(text, 19, 2));
  g.Data4[1] = static_cast<uint8_t>(hex_field(text, 21, 2));
  for (unsigned i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(hex_field(text, 24 + 2 * i, 2));
  return g;
}

// Firmware protocols.
inline constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = efi_guid("5b1b31a1-9562-11d2-8e3f-00a0c969723b");
inline constexpr EFI_GUID EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = efi_guid("9042a9de-23dc-4a38-96fb-7aded080516a");
inline constexpr EFI_GUID EFI_CONSOLE_OUT_DEVICE_GUID = efi_guid("d3b36f2c-d551-11d4-9a46-0090273fc14d");
inline constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = efi_guid("964e5b22-6459-11d2-8e39-00a0c969723b");
inline constexpr EFI_GUID EFI_FILE_INFO_ID = efi_guid("09576e92-6d3f-11d2-8e39-00a0c969723b");
inline constexpr EFI_GUID EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID =
    efi_guid("05c99a21-c70f-4ad2-8a5f-35df3343f51e");
inline constexpr EFI_GUID EFI_LOAD_FILE2_PROTOCOL_GUID = efi_guid("4006c0c1-fcb3-403e-996d-4a6c8724e06d");
inline constexpr EFI_GUID EFI_RNG_PROTOCOL_GUID = efi_guid("3152bca5-eade-433d-862e-c01cdc291f44");
inline constexpr EFI_GUID EFI_RNG_ALGORITHM_RAW = efi_guid("e43176d7-b6e8-4827-b784-7ffdc4b68561");
inline constexpr EFI_GUID EFI_TCG2_PROTOCOL_GUID = efi_guid("607f766c-7455-42be-930b-e4d76db2720f");
inline constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = efi_guid("4cf5b200-68b8-4ca5-9eec-b23e3f50029a");
inline constexpr EFI_GUID EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID = efi_guid("f4560cf6-40ec-4b4a-a192-bf1d57d0b189");

// Configuration tables the firmware provides.
inline constexpr EFI_GUID EFI_DTB_TABLE_GUID = efi_guid("b1b621d5-f19c-41a5-830b-d9152c69aae0");
inline constexpr EFI_GUID EFI_RT_PROPERTIES_TABLE_GUID = efi_guid("eb66918a-7eef-402a-842e-931d21c38ae9");
inline constexpr EFI_GUID EFI_TCG2_FINAL_EVENTS_TABLE_GUID = efi_guid("1e2ed096-30e2-4254-bd89-863bbef82325");

// Variable vendors.
inline constexpr EFI_GUID EFI_GLOBAL_VARIABLE = efi_guid("8be4df61-93ca-11d2-aa0d-00e098032b8c");
inline constexpr EFI_GUID MOK_VARIABLE_GUID = efi_guid("605dab50-e046-4300-abb6-3dd810dd8b23");

// Records the stub hands to the kernel as configuration tables; the initrd
// GUID also names the vendor media path of a boot loader's initrd.
inline constexpr EFI_GUID QUARN_EFI_INITRD_MEDIA_GUID = efi_guid("5568e427-68fc-4f3d-ac74-ca555231cc68");
inline constexpr EFI_GUID CPU_STATE_GUID = efi_guid("ef79e4aa-3c3d-4989-b902-07a943e550d2");
inline constexpr EFI_GUID DISPLAY_INFO_GUID = efi_guid("e03fc20a-85dc-406e-b90e-4ab502371d95");
inline constexpr EFI_GUID TPM_LOG_COPY_GUID = efi_guid("b7799cb0-eca2-4943-9667-1fae07b747fa");
inline constexpr EFI_GUID RNG_SEED_GUID = efi_guid("1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b");
inline constexpr EFI_GUID MEMRESERVE_LIST_GUID = efi_guid("888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2");
inline constexpr EFI_GUID EXIT_MEMORY_MAP_GUID = efi_guid("800f683f-d08b-423a-a293-965c3c6fe2b4");
