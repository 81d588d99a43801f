// The values that the start-up road holds from the loader entry (or the UEFI
// entry) to the hand-over. Every routine the road calls keeps these
// registers: the C++ routines because the procedure-call standard makes them
// callee-saved, the cache, MMU and hypervisor routines by their own rule.
#pragma once

#ifdef __ASSEMBLER__
kernel_dest     .req r4     // kernel destination; bit 0 set: caches not yet on
boot_tree       .req r5     // tag-list or device-tree address, handed in r2
move_offset     .req r6     // the self-move's offset, within the move only
machine_type    .req r7     // handed to the kernel in r1
#endif

// Bit 0 of kernel_dest: the caches have not been turned on by the start-up.
#define CACHES_NOT_YET_ON 1

#define MODE_MASK 0x1f
#define MODE_USER 0x10
#define MODE_SVC 0x13
#define MODE_HYP 0x1a
#define PSR_F 0x40
#define PSR_I 0x80
#define PSR_A 0x100

// Semihosting: the request that returns the caller in supervisor mode.
#define SEMIHOSTING_SVC 0x123456
#define ENTER_SUPERVISOR_REQUEST 0x17

#define RAM_START_ALIGN_MASK 0xf8000000  // a guess: the running address rounded down to 128 MiB
#define KERNEL_RAM_OFFSET 0x8000
#define STARTUP_STACK_BYTES 4096
#define UNPACK_HEAP_BYTES 0x10000
#define PAGE_DIRECTORY_BYTES 0x4000
#define SELF_MOVE_MARGIN 0x900
