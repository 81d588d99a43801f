// The rows of cpu_cache_ops_table: which cache and MMU routines serve a
// processor, chosen by its main ID register. Each row is 20 bytes, read by
// run_cpu_cache_op at these fixed offsets:
//     0  id_value   the MIDR value to match
//     4  id_mask    the MIDR bits that must equal those of id_value
//     8  on slot    one A32 instruction, entered by start_caches
//    12  off slot   one A32 instruction, entered by stop_caches
//    16  clean slot one A32 instruction, entered by clean_caches_range
// A slot is a branch to the routine, or a return to whoever called the
// operation when the processor needs nothing done. The dispatcher enters a
// slot without link, so the routine returns straight to that caller too.
#pragma once

#define CPU_CACHE_ROW_ID_VALUE    0
#define CPU_CACHE_ROW_ID_MASK     4
#define CPU_CACHE_SLOT_ON         8
#define CPU_CACHE_SLOT_OFF        12
#define CPU_CACHE_SLOT_CLEAN      16
#define CPU_CACHE_ROW_BYTES       20
#define CPU_CACHE_ROWS            19

#ifdef __ASSEMBLER__

// One slot: `nothing`, or the routine that serves the operation.
.macro cpu_cache_slot routine
  .ifc \routine, nothing
        mov     pc, lr
  .else
        b       \routine
  .endif
.endm

// One row, written as the table it implements reads:
//     cpu_cache_row id_value, id_mask, on, off, clean
.macro cpu_cache_row id_value, id_mask, on, off, clean
        .word   \id_value
        .word   \id_mask
        cpu_cache_slot \on
        cpu_cache_slot \off
        cpu_cache_slot \clean
.endm

#endif
