// Where the test kernel keeps what it knows about itself, shared by the entry
// code, the C++ report and (by value) finish_kernel.py. The numbers are
// byte offsets from the kernel's first byte, or sizes in bytes.
#pragma once

// The header right after the first instruction. The build writes the image
// size and CRC32 into it once the file has its final length (padding
// included); the CRC covers every byte of the file except its own word.
#define KERNEL_HEADER_MAGIC_OFFSET 4   // "QTKL"
#define KERNEL_IMAGE_BYTES_OFFSET 8
#define KERNEL_CRC32_OFFSET 12
#define KERNEL_HEADER_END 16

// The kernel's only writable memory lies past the end of its file: the saved
// entry state (8-byte aligned) and, above it, the stack. Together they stay
// below 2 KiB after the file, which is what a boot image has to leave free.
#define ENTRY_STATE_AREA_BYTES 48
#define KERNEL_STACK_BYTES 0x7c0
