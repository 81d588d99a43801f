// What the entry code saved, and the header that the build fills in.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel_layout.h"

// Written by kernel_entry with one store-multiple of r0-r2, r4-r11, so
// the field order is the register order.
struct entry_state {
  uint32_t r0;
  uint32_t r1;
  uint32_t r2;
  uint32_t cpsr;
  uint32_t sctlr;
  uint32_t id_pfr1;      // 0 on a processor without the CPUID scheme
  uint32_t cntpct_low;   // 0 when ID_PFR1 shows no generic timer
  uint32_t cntpct_high;
  uint32_t hsctlr;       // 0 unless entered in hypervisor mode
  uint32_t hvbar;        // 0 unless entered in hypervisor mode
  uint32_t pc;           // run-time address of the kernel's first byte
};
static_assert(offsetof(entry_state, cpsr) == 12);
static_assert(offsetof(entry_state, cntpct_low) == 24);
static_assert(offsetof(entry_state, hvbar) == 36);
static_assert(offsetof(entry_state, pc) == 40);
static_assert(sizeof(entry_state) <= ENTRY_STATE_AREA_BYTES);

// The first 16 bytes of the file.
struct kernel_header {
  uint32_t branch;
  char magic[4];
  uint32_t image_bytes;
  uint32_t crc32;
};
static_assert(offsetof(kernel_header, magic) == KERNEL_HEADER_MAGIC_OFFSET);
static_assert(offsetof(kernel_header, image_bytes) == KERNEL_IMAGE_BYTES_OFFSET);
static_assert(offsetof(kernel_header, crc32) == KERNEL_CRC32_OFFSET);
static_assert(sizeof(kernel_header) == KERNEL_HEADER_END);

extern "C" [[noreturn]] void report_entry_state(const entry_state* entry);
