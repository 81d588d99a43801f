// The firmware's system table and the lookup of its configuration tables.
#pragma once

#include "efi/system_table.h"

namespace stub {

// Stored by the PE entry before anything else; every firmware call of the
// stub goes through it.
extern EFI_SYSTEM_TABLE* system_table_pointer;

inline EFI_BOOT_SERVICES* boot_services() { return system_table_pointer->BootServices; }
inline EFI_RUNTIME_SERVICES* runtime_services() { return system_table_pointer->RuntimeServices; }

// The VendorTable of the first configuration table under guid, or null.
void* find_configuration_table(EFI_GUID guid);

}  // namespace stub
