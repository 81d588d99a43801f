// Constants of the start-up road: processor modes, the semihosting request,
// and the sizes of the image's run-time layout.
#pragma once

#include "held_registers.h"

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
