// A summary of the 16 KiB first-level translation table that a boot image
// leaves below the kernel: runs of consecutive entries that share their low
// 12 bits (type and attributes) and whether they map their own address.
#pragma once

#include <stdint.h>

constexpr uint32_t PAGE_DIRECTORY_ENTRIES = 4096;
constexpr uint32_t PAGE_DIRECTORY_BYTES = PAGE_DIRECTORY_ENTRIES * 4;

// Where the boot image puts the table for a kernel at `kernel_address`: the
// 16 KiB below it, rounded down to 16 KiB. False when that would lie below
// address 0.
bool page_directory_address(uint32_t kernel_address, uint32_t* table);

struct section_run {
  uint32_t first;     // entry index
  uint32_t last;      // entry index, inclusive
  uint32_t low_bits;  // bits 11-0 shared by the run
  bool identity;      // every entry's bits 31-20 equal its index
};

// The run that starts at entry `first` (below PAGE_DIRECTORY_ENTRIES).
section_run page_directory_run(const volatile uint32_t* table, uint32_t first);

// Every entry is a section descriptor (bits 1-0 = 0b10, bit 18 clear).
bool page_directory_holds_sections(const volatile uint32_t* table);
