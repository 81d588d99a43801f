/*
 * Checks that find_configuration_table compares the whole GUID, takes the first match and returns
 * null when there is none.
 */
#include "efi/guids.h"
#include "stub_test.h"
#include "system_table.h"

namespace {

class SystemTable : public stub_test {};

TEST_F(SystemTable, FindConfigurationTable) {
  int first, second, other;
  EXPECT_EQ(nullptr, stub::find_configuration_table(EFI_DTB_TABLE_GUID)) << "no entries at all";

  EFI_GUID almost = EFI_DTB_TABLE_GUID;
  // Only the lowest bit of the last byte differs, and this entry goes first in the list, so a
  // comparison that stopped early would return &other.
  almost.Data4[7] ^= 1;
  firmware.set_tables({{almost, &other}, {EFI_DTB_TABLE_GUID, &first}, {EFI_DTB_TABLE_GUID, &second}});
  EXPECT_EQ(&first, stub::find_configuration_table(EFI_DTB_TABLE_GUID)) << "the first of two";
  EXPECT_EQ(&other, stub::find_configuration_table(almost));
  EXPECT_EQ(nullptr, stub::find_configuration_table(EFI_RT_PROPERTIES_TABLE_GUID));
  firmware.set_tables({{almost, &other}});
  EXPECT_EQ(nullptr, stub::find_configuration_table(EFI_DTB_TABLE_GUID)) << "the last byte differs";
  // Also holds the lookup to reading the table list directly.
  EXPECT_EQ(0u, firmware.calls().size()) << "the lookup calls no service";
}

}  // namespace
