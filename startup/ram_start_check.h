// The RAM start of the boot-loader road, checked against the device tree that
// the boot loader may pass in r2.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The RAM start to use: the guess, or the lowest start of usable memory in
// the tree rounded up to 2 MiB when the tree says the guess is not RAM or
// "/chosen" limits the usable memory. Never fails: whatever cannot be decided
// (no tree, a tag list, a broken tree or one that is not 8-byte aligned, no
// memory ranges) gives the guess.
//
// Called from the loader entry under the procedure-call standard, before the
// global offset table is rebased and before BSS is cleared: it and the libfdt
// routines it calls use no writable global data and no global-offset-table
// entry of its own, only their arguments, the stack and read-only data
// reached relative to the program counter. It writes nothing to the tree.
//   In:  r0 = guess (the running address AND 0xf8000000)
//        r1 = the boot loader's r2: a device tree, a tag list, 0 or anything
//   Out: r0 = RAM start (the guess, or a multiple of 2 MiB)
//   Clobbers: r1-r3, r12, lr, flags (r4-r11 and sp are preserved)
uint32_t validate_ram_start(uint32_t guess, const void* tree);

// The root's property `name` as a cell count: its first four bytes,
// big-endian, or 1 when the root, the property or four bytes of it are
// missing.
uint32_t root_cell_count(const void* tree, const char* name);

// A value of big-endian cells at any byte address: the first cell for a
// count of 1 or less; the first two (high half first) for 2 or more.
uint64_t read_be_cells(const void* cells, uint32_t count);

#ifdef __cplusplus
}
#endif
