/*
 * Holds the system table pointer and scans the firmware's configuration tables in order for a
 * GUID; the pointer must be set first, since the scan reads through it.
 */
#include "system_table.h"

#include "runtime.h"
#include "stub_data.h"

namespace stub {

STUB_DATA EFI_SYSTEM_TABLE* system_table_pointer = nullptr;

void* find_configuration_table(EFI_GUID guid) {
  const UINTN count = system_table_pointer->NumberOfTableEntries;
  const EFI_CONFIGURATION_TABLE* tables = system_table_pointer->ConfigurationTable;
  for (UINTN i = 0; i < count; ++i)
    if (memcmp(&tables[i].VendorGuid, &guid, sizeof guid) == 0) return tables[i].VendorTable;
  return nullptr;
}

}  // namespace stub
