/*
 * Uses the firmware's memory attribute protocol, silently doing nothing when it is absent, to
 * write-protect an image's code and then change the execute permission of just one part, code or
 * data, chosen by the attributes read beforehand.
 */
#include "image_memory_protection.h"

#include "console.h"
#include "efi/guids.h"
#include "efi/memory_attribute_protocol.h"
#include "efi/memory_types.h"
#include "system_table.h"

namespace stub {

void protect_image_memory(uint32_t image_base, uint32_t image_size, uint32_t code_size) {
  void* interface = nullptr;
  if (boot_services()->LocateProtocol(&EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, nullptr, &interface) != EFI_SUCCESS) return;
  auto* protocol = static_cast<EFI_MEMORY_ATTRIBUTE_PROTOCOL*>(interface);

  uint64_t attributes = 0;
  EFI_STATUS status = protocol->GetMemoryAttributes(protocol, image_base, image_size, &attributes);
  if (status != EFI_SUCCESS) {
    log_printf(MSG_WARNING "WARNING: Failed to retrieve memory attributes for image region: 0x%lx\n", status);
    return;
  }

  if (protocol->SetMemoryAttributes(protocol, image_base, code_size, EFI_MEMORY_RO) != EFI_SUCCESS) {
    log_printf(MSG_WARNING "WARNING: Failed to remap code region read-only\n");
    return;
  }

  if (attributes & EFI_MEMORY_XP) {
    // The code is already read-only here, so on this path it is not executable while still
    // writable.
    if (protocol->ClearMemoryAttributes(protocol, image_base, code_size, EFI_MEMORY_XP) != EFI_SUCCESS)
      log_printf(MSG_WARNING "WARNING: Failed to remap code region executable\n");
    return;
  }

  // With image_base 0x100000, code_size 0x3000 and image_size 0x5000, the data is the 0x2000 bytes
  // from 0x103000.
  const uint32_t data_base = image_base + code_size;
  if (protocol->SetMemoryAttributes(protocol, data_base, image_size - code_size, EFI_MEMORY_XP) != EFI_SUCCESS)
    log_printf(MSG_WARNING "WARNING: Failed to remap data region non-executable\n");
}

}  // namespace stub
