/*
 * Locates the translation table below a kernel and condenses it into runs. A caller walks the
 * whole table by starting each run at the previous one's last + 1.
 */
#include "page_directory.h"

namespace {

bool maps_itself(uint32_t entry, uint32_t index) { return entry >> 20 == index; }

}  // namespace

// A kernel at 0x40009000 gives 0x40005000 after the subtraction and a table at 0x40004000 after
// rounding.
bool page_directory_address(uint32_t kernel_address, uint32_t* table) {
  if (kernel_address < PAGE_DIRECTORY_BYTES) return false;
  *table = (kernel_address - PAGE_DIRECTORY_BYTES) & ~(PAGE_DIRECTORY_BYTES - 1);
  return true;
}

section_run page_directory_run(const volatile uint32_t* table, uint32_t first) {
  uint32_t entry = table[first];
  section_run run{first, first, entry & 0xfff, maps_itself(entry, first)};
  while (run.last + 1 < PAGE_DIRECTORY_ENTRIES) {
    uint32_t next = table[run.last + 1];
    if ((next & 0xfff) != run.low_bits || maps_itself(next, run.last + 1) != run.identity) break;
    ++run.last;
  }
  return run;
}

bool page_directory_holds_sections(const volatile uint32_t* table) {
  for (uint32_t i = 0; i < PAGE_DIRECTORY_ENTRIES; ++i)
    if ((table[i] & 0x40003) != 0x2) return false;
  return true;
}
