// Whether a stretch that the boot-loader road is about to write covers the
// device tree that the boot loader passed in r2.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero when `tree` holds a device tree (its first four bytes, big-endian,
// are the tree magic) and any of its totalsize bytes lies in [start, end).
// A tree whose end would pass 4 GiB counts as reaching the top. Anything
// else in r2 (0, a tag list, a broken header) covers nothing: only a tree
// states its own size.
//
// Position-independent, no global data: it runs before the global offset
// table is rebased, and in the image's moved copy. Its first call has no
// stack yet: its frame (a few words) lies in the header page's zero fill.
// Reads the tree's header through libfdt's loads, a byte at a time (the MMU
// is off and r2 need not be aligned).
//   Clobbers: r0-r3, r12, lr, flags (the procedure-call standard)
int stretch_covers_boot_tree(const void* tree, uint32_t start, uint32_t end);

#ifdef __cplusplus
}
#endif
