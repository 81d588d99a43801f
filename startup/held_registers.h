// Values that the start-up road holds in fixed registers from its entry to
// the hand-over. They live in r4-r7, which the procedure-call standard makes
// callee-saved and which the cache and MMU routines never touch.
#pragma once

// Where the kernel is decompressed to and entered. Bit 0 is the
// caches-not-yet-on flag: set while the caches are as the boot loader or
// firmware left them. Every use as an address ignores that bit.
#define CACHES_NOT_YET_ON 1

#ifdef __ASSEMBLER__
kernel_destination .req r4      // bit 0: caches not yet on
boot_tree       .req r5         // tag-list or device-tree address, handed on in r2
move_offset     .req r6         // the self-move's offset, within the move only
machine_type    .req r7         // handed on in r1
#endif
