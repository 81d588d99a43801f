// Cache and MMU control for every processor the image serves, from ARM parts
// older than ARM7 to ARMv7: start_caches, stop_caches and clean_caches_range
// identify the processor from its main ID register at every call, find the
// first matching row of cpu_cache_ops_table and enter that row's routine.
//
// Every routine works on registers alone: no stack, and no memory but the
// table, page_directory and the reads of the by-reading clean. The road's
// held values live in r4-r7 (held_registers.h), which nothing here touches;
// kernel_destination (r4) is read, with its caches-not-yet-on flag in bit 0.
//
// Each routine is assembled under the architecture of the oldest processor
// that runs it, so the assembler refuses an instruction that one of them
// lacks. The ARMv7 routines serve every processor with the CPUID scheme,
// ARM1176 and ARM11 MPCore (ARMv6K) among them: hence ARMv6K, and barriers
// as CP15 operations, which ARMv7 keeps while SCTLR.CP15BEN is set.
//
// Layout: run_cpu_cache_op, the table, stop_caches with the turn-off routines
// and clean_caches_range with the clean routines form one section,
// .text.fixed_stretch.caches, in that order: the UEFI entry cleans that
// stretch (with the hand-over code the linker script places right after it)
// before anything else, since it runs at the end of the boot with the data
// cache already off. Everything else is in .text.startup.caches.

#include "cp15.h"
#include "asm_macros.h"
#include "cpu_cache_table.h"
#include "held_registers.h"

        .syntax unified
        .arm

// Section flags of write_identity_sections: bits 1-0 section, 2 B, 3 C, 4
// (execute-never on ARMv7, set in the older formats), AP bits 11-10 full
// access, domain 0.
#define SECTION_ACCESS        0xc00
#define SECTION_TYPE          0x2
#define SECTION_UNCACHED      0x10
#define SECTION_CACHED_V4     0x1e      // write-back, older formats
#define SECTION_CACHED_V7     0x0e      // write-back and executable
#define SECTION_BUFFERABLE    0x4

#define PAGE_DIRECTORY_BYTES  0x4000
#define CACHEABLE_WINDOW      0x10000000

// ---------------------------------------------------------------------------
        .section .text.fixed_stretch.caches, "ax", %progbits

// run_cpu_cache_op: the dispatcher.
// In:       r3 = the slot's offset in a row (CPU_CACHE_SLOT_ON, _OFF, _CLEAN);
//           r0, r1 and r4 pass through to the routine; lr = the operation's
//           caller, to which the routine returns.
// Out:      as the routine.
// Clobbers: r8-r11, flags; then whatever the routine clobbers.
        .arch armv3
routine run_cpu_cache_op
        read_cp15 r9, MIDR
        adr     r10, cpu_cache_ops_table
1:      ldr     r8, [r10, #CPU_CACHE_ROW_ID_VALUE]
        ldr     r11, [r10, #CPU_CACHE_ROW_ID_MASK]
        eor     r8, r8, r9
        tst     r8, r11
        addne   r10, r10, #CPU_CACHE_ROW_BYTES
        bne     1b                              // the last row matches every MIDR
        add     pc, r10, r3
        .size run_cpu_cache_op, . - run_cpu_cache_op

// cpu_cache_ops_table: first match wins. Implementers 0x41 ARM, 0x44 DEC,
// 0x56 Marvell, 0x66 Faraday, 0x69 Intel; MIDR bits 19-16 are the
// architecture: 2 ARMv4T, 5 ARMv5TE, 6 ARMv5TEJ, 7 ARMv6, 0xf CPUID scheme.
        .arch armv3
        .global cpu_cache_ops_table
        .type cpu_cache_ops_table, %object
        .p2align 2
cpu_cache_ops_table:
        //            id_value    id_mask     on                          off                          clean
        cpu_cache_row 0x41000000, 0xff00f000, nothing,                    nothing,                     nothing                         // 0: ARM, older than ARM7
        cpu_cache_row 0x41007000, 0xfff8fe00, nothing,                    nothing,                     nothing                         // 1: early ARM7 identifications
        cpu_cache_row 0x41807200, 0xffffff00, turn_on_v4_mmu,             turn_off_v4_mmu,             nothing                         // 2: ARM720T
        cpu_cache_row 0x41007400, 0xff00ff00, turn_on_v3_protection_unit, turn_off_v3_protection_unit, clean_v3_cache                  // 3: ARM740T
        cpu_cache_row 0x41009400, 0xff00ff00, turn_on_v4_protection_unit, turn_off_v4_protection_unit, clean_v4_protection_unit_cache  // 4: ARM940T family
        cpu_cache_row 0x41069260, 0xff0ffff0, turn_on_v4_mmu,             turn_off_v4_mmu,             clean_v5tej_by_test             // 5: ARM926EJ-S
        cpu_cache_row 0x00007000, 0x0000f000, nothing,                    nothing,                     nothing                         // 6: other ARM7-style identifications
        cpu_cache_row 0x4401a100, 0xffffffe0, turn_on_v4_mmu,             turn_off_v4_mmu,             clean_v4_by_reading             // 7: SA-110, SA-1100
        cpu_cache_row 0x6901b110, 0xfffffff0, turn_on_v4_mmu,             turn_off_v4_mmu,             clean_v4_by_reading             // 8: SA-1110
        cpu_cache_row 0x56056900, 0xffffff00, turn_on_v4_mmu,             turn_off_v4_mmu,             clean_v4_by_reading             // 9: Marvell, variant 0, parts 0x690-0x69f
        cpu_cache_row 0x56158000, 0xfffff000, turn_on_v4_mmu,             turn_off_v4_mmu,             clean_v5tej_by_test             // 10: Marvell, variant 1, parts 0x800-0x8ff
        cpu_cache_row 0x56050000, 0xff0f0000, turn_on_v4_mmu,             turn_off_v4_mmu,             clean_v5tej_by_test             // 11: Marvell ARMv5TE
        cpu_cache_row 0x66015261, 0xff01fff1, turn_on_fa526_mmu,          turn_off_v4_mmu,             clean_fa526_caches              // 12: Faraday FA526
        cpu_cache_row 0x00020000, 0x000f0000, turn_on_v4_mmu,             turn_off_v4_mmu,             clean_v4_by_reading             // 13: ARMv4T
        cpu_cache_row 0x00050000, 0x000f0000, turn_on_v4_mmu,             turn_off_v4_mmu,             clean_v4_by_reading             // 14: ARMv5TE
        cpu_cache_row 0x00060000, 0x000f0000, turn_on_v4_mmu,             turn_off_v4_mmu,             clean_v5tej_by_test             // 15: ARMv5TEJ
        cpu_cache_row 0x0007b000, 0x000ff000, turn_on_v6_mmu,             turn_off_v4_mmu,             clean_v6_caches                 // 16: ARM11 (ARMv6)
        cpu_cache_row 0x000f0000, 0x000f0000, turn_on_v7_mmu,             turn_off_v7_mmu,             clean_v7_caches                 // 17: CPUID scheme (ARMv7)
        cpu_cache_row 0x00000000, 0x00000000, nothing,                    nothing,                     nothing                         // 18: every other processor
        .size cpu_cache_ops_table, . - cpu_cache_ops_table
        .if . - cpu_cache_ops_table != CPU_CACHE_ROWS * CPU_CACHE_ROW_BYTES
        .error "cpu_cache_ops_table must hold CPU_CACHE_ROWS rows of CPU_CACHE_ROW_BYTES"
        .endif

// stop_caches: turns the MMU (or protection unit) and the data cache off;
// the instruction cache keeps its enable bit. Callers clean first.
// In:       r4 = kernel_destination.
// Out:      -
// Clobbers: r0, r3, r8-r11, flags.
        .arch armv3
routine stop_caches
        mov     r3, #CPU_CACHE_SLOT_OFF
        b       run_cpu_cache_op
        .size stop_caches, . - stop_caches

// turn_off_v4_protection_unit (ARM940T family)
// In:       -
// Out:      -
// Clobbers: r0.
        .arch armv4t
routine turn_off_v4_protection_unit
        read_cp15 r0, SCTLR
        bic     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
        write_cp15 r0, SCTLR
        mov     r0, #0
        write_cp15 r0, CP15DSB
        write_cp15 r0, INVALIDATE_D
        write_cp15 r0, ICIALLU
        mov     pc, lr
        .size turn_off_v4_protection_unit, . - turn_off_v4_protection_unit

// turn_off_v3_protection_unit (ARM740T: one unified cache)
// In:       -
// Out:      -
// Clobbers: r0.
        .arch armv4t
routine turn_off_v3_protection_unit
        read_cp15 r0, SCTLR
        bic     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
        write_cp15 r0, SCTLR
        mov     r0, #0
        write_cp15 r0, INVALIDATE_CACHE
        mov     pc, lr
        .size turn_off_v3_protection_unit, . - turn_off_v3_protection_unit

// turn_off_v4_mmu (ARMv4, ARMv5, ARM720T, ARM11, FA526)
// In:       -
// Out:      -
// Clobbers: r0.
        .arch armv4
routine turn_off_v4_mmu
        read_cp15 r0, SCTLR
        bic     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
        write_cp15 r0, SCTLR
        mov     r0, #0
        write_cp15 r0, INVALIDATE_I_D
        write_cp15 r0, TLBIALL
        mov     pc, lr
        .size turn_off_v4_mmu, . - turn_off_v4_mmu

// turn_off_v7_mmu (CPUID scheme: ARMv7, ARM1176, ARM11 MPCore)
// In:       -
// Out:      -
// Clobbers: r0.
        .arch armv6k
routine turn_off_v7_mmu
        read_cp15 r0, SCTLR
        bic     r0, r0, #(SCTLR_M | SCTLR_C)
        write_cp15 r0, SCTLR
        mov     r0, #0
        write_cp15 r0, TLBIALL
        write_cp15 r0, BPIALL
        write_cp15 r0, CP15DSB
        write_cp15 r0, CP15ISB
        mov     pc, lr
        .size turn_off_v7_mmu, . - turn_off_v7_mmu

// clean_caches_range: writes back and invalidates what the start-up has
// written, so that it is in memory before it is fetched or read with the
// caches off. Only the ARMv7 line-by-line clean uses the range; the others
// work on whole caches. While the caches-not-yet-on flag is set, the data
// cache is left alone.
// In:       r0 = start, r1 = end (exclusive), r4 = kernel_destination.
// Out:      -
// Clobbers: r0-r3, r8-r11, flags.
        .arch armv3
routine clean_caches_range
        mov     r3, #CPU_CACHE_SLOT_CLEAN
        b       run_cpu_cache_op
        .size clean_caches_range, . - clean_caches_range

// clean_v4_protection_unit_cache (ARM940T family): by index, segments 7
// down to 0, entries 63 down to 0 within each.
// In:       r4 = kernel_destination.
// Out:      -
// Clobbers: r0, r8, r9, flags.
        .arch armv4t
routine clean_v4_protection_unit_cache
        tst     kernel_destination, #CACHES_NOT_YET_ON
        movne   pc, lr
        mov     r9, #(7 << 5)                   // segment, bits 7-5 of the operand
1:      mov     r8, #(63 << 26)                 // entry, bits 31-26
2:      orr     r0, r8, r9
        write_cp15 r0, CLEAN_INVALIDATE_D_INDEX
        subs    r8, r8, #(1 << 26)
        bhs     2b
        subs    r9, r9, #(1 << 5)
        bhs     1b
        mov     r0, #0
        write_cp15 r0, ICIALLU
        write_cp15 r0, CP15DSB
        mov     pc, lr
        .size clean_v4_protection_unit_cache, . - clean_v4_protection_unit_cache

// clean_fa526_caches (FA526)
// In:       r4 = kernel_destination.
// Out:      -
// Clobbers: r0, flags.
        .arch armv4
routine clean_fa526_caches
        tst     kernel_destination, #CACHES_NOT_YET_ON
        movne   pc, lr
        mov     r0, #0
        write_cp15 r0, CLEAN_INVALIDATE_D
        write_cp15 r0, ICIALLU
        write_cp15 r0, CP15DSB
        mov     pc, lr
        .size clean_fa526_caches, . - clean_fa526_caches

// clean_v6_caches (ARM11): the instruction cache is invalidated even while
// the flag is set.
// In:       r4 = kernel_destination.
// Out:      -
// Clobbers: r0, flags.
        .arch armv6
routine clean_v6_caches
        mov     r0, #0
        tst     kernel_destination, #CACHES_NOT_YET_ON
        write_cp15 r0, CLEAN_INVALIDATE_D, eq
        write_cp15 r0, ICIALLU
        write_cp15 r0, CLEAN_INVALIDATE_UNIFIED, eq
        write_cp15 r0, CP15DSB
        mov     pc, lr
        .size clean_v6_caches, . - clean_v6_caches

// clean_v7_caches (CPUID scheme): the whole data cache where the processor offers
// whole-cache operations, otherwise line by line over [start, end).
// In:       r0 = start, r1 = end (exclusive), r4 = kernel_destination.
// Out:      -
// Clobbers: r0-r3, r8, r9, flags.
        .arch armv6k
routine clean_v7_caches
        mov     r3, #0
        read_cp15 r2, SCTLR
        tst     r2, #SCTLR_CP15BEN              // the barriers below are CP15 operations
        orreq   r2, r2, #SCTLR_CP15BEN
        write_cp15 r2, SCTLR, eq
        write_cp15 r3, CP15ISB, eq
        tst     kernel_destination, #CACHES_NOT_YET_ON
        bne     3f
        read_cp15 r2, ID_MMFR1
        tst     r2, #0xf0000                    // whole-cache maintenance of L1 Harvard caches
        write_cp15 r3, CLEAN_INVALIDATE_D, ne
        bne     3f
        read_cp15 r2, CTR
        mov     r2, r2, lsr #16                 // CTR bits 19-16: log2 of the line in words
        and     r2, r2, #0xf
        mov     r8, #4
        mov     r8, r8, lsl r2                  // the smallest data line, in bytes
        sub     r2, r8, #1
        bic     r0, r0, r2                      // the line holding start
        sub     r1, r1, #1
        bic     r1, r1, r2                      // the line holding end - 1: the last one
        cmp     r0, r1
        bhi     3f
        // Compares before stepping, so that a last line at the top of the
        // address space ends the loop instead of wrapping to 0.
2:      write_cp15 r0, DCCIMVAC
        cmp     r0, r1
        add     r0, r0, r8
        blo     2b
3:      write_cp15 r3, CP15DSB
        write_cp15 r3, ICIALLU
        write_cp15 r3, CP15DSB
        write_cp15 r3, CP15ISB
        mov     pc, lr
        .size clean_v7_caches, . - clean_v7_caches

// clean_v5tej_by_test (ARM926EJ-S, ARMv5TEJ, Marvell): repeats the test,
// clean and invalidate operation until no dirty line is left.
// In:       r4 = kernel_destination.
// Out:      -
// Clobbers: r0, flags.
        .arch armv5te
routine clean_v5tej_by_test
        tst     kernel_destination, #CACHES_NOT_YET_ON
        movne   pc, lr
1:      read_cp15 APSR_nzcv, TEST_CLEAN_INVALIDATE_D
        bne     1b
        mov     r0, #0
        write_cp15 r0, ICIALLU
        write_cp15 r0, CP15DSB
        mov     pc, lr
        .size clean_v5tej_by_test, . - clean_v5tej_by_test

// clean_v4_by_reading (StrongARM, ARMv4T, ARMv5TE): processors without a
// clean operation evict dirty lines by reading twice the data cache's size
// from the running code onwards.
// In:       r4 = kernel_destination.
// Out:      -
// Clobbers: r0, r2, r3, r8-r10, flags.
        .arch armv4
routine clean_v4_by_reading
        tst     kernel_destination, #CACHES_NOT_YET_ON
        movne   pc, lr
        read_cp15 r2, CTR
        read_cp15 r3, MIDR
        cmp     r2, r3                          // no cache type register: assume 32 KiB
        moveq   r8, #0x10000
        moveq   r9, #32
        beq     1f
        mov     r3, r2, lsr #18                 // CTR bits 20-18: data cache size
        and     r3, r3, #7
        mov     r8, #1024
        mov     r8, r8, lsl r3
        tst     r2, #(1 << 14)                  // CTR bit 14: sizes of one and a half
        addne   r8, r8, r8, lsr #1
        mov     r3, r2, lsr #12                 // CTR bits 13-12: data line length
        and     r3, r3, #3
        mov     r9, #8
        mov     r9, r9, lsl r3
1:      adr     r10, clean_v4_by_reading
        bic     r10, r10, #63
        add     r8, r10, r8
2:      ldr     r3, [r10], r9
        cmp     r10, r8
        blo     2b
        mov     r0, #0
        write_cp15 r0, ICIALLU
        write_cp15 r0, INVALIDATE_D
        write_cp15 r0, CP15DSB
        mov     pc, lr
        .size clean_v4_by_reading, . - clean_v4_by_reading

// clean_v3_cache (ARM740T)
// In:       r4 = kernel_destination.
// Out:      -
// Clobbers: r0, flags.
        .arch armv4t
routine clean_v3_cache
        tst     kernel_destination, #CACHES_NOT_YET_ON
        movne   pc, lr
        mov     r0, #0
        write_cp15 r0, INVALIDATE_CACHE
        mov     pc, lr
        .size clean_v3_cache, . - clean_v3_cache

// ---------------------------------------------------------------------------
        .section .text.startup.caches, "ax", %progbits

// start_caches: turns the caches on, with a flat section map and the MMU
// on processors that have one, or one region over the whole address space
// on processors with a protection unit.
// In:       r4 = kernel_destination, caches-not-yet-on flag clear.
// Out:      -
// Clobbers: r0-r3, r8-r12, lr, flags.
        .arch armv3
routine start_caches
        mov     r3, #CPU_CACHE_SLOT_ON
        b       run_cpu_cache_op
        .size start_caches, . - start_caches

// write_identity_sections: fills page_directory, 16 KiB at
// (kernel_destination - 0x4000) rounded down to 16 KiB, with 4096 sections
// mapping every address to itself. The 256 MiB window from page_directory
// rounded down to 256 KiB (the RAM start, or kernel_base on the UEFI path)
// gets the given flags, every other section is uncached; then the section of
// this routine and the one after it get the flags too, wherever it runs.
// In:       r0 = section flags (SECTION_CACHED_V4 or SECTION_CACHED_V7),
//           r4 = kernel_destination.
// Out:      r3 = page_directory, the translation table base.
// Clobbers: r1, r2, r8-r10, flags.
        .arch armv4
routine write_identity_sections
        sub     r3, r4, #PAGE_DIRECTORY_BYTES
        mov     r3, r3, lsr #14
        mov     r3, r3, lsl #14
        mov     r1, r3, lsr #18                 // W: the window's start
        mov     r1, r1, lsl #18
        add     r2, r1, #CACHEABLE_WINDOW       // E: its end; below W when it wraps
        mov     r8, #0                          // the section's base
        mov     r9, r3
1:      orr     r10, r8, #SECTION_ACCESS
        orr     r10, r10, #SECTION_TYPE
        cmp     r8, r1
        cmphs   r2, r8                          // hi: W <= base < E
        orrhi   r10, r10, r0
        orrls   r10, r10, #SECTION_UNCACHED
        str     r10, [r9], #4
        adds    r8, r8, #0x100000
        bcc     1b
        adr     r8, write_identity_sections
        mov     r8, r8, lsr #20                 // the running code's section
        mov     r9, r8, lsl #20
        orr     r9, r9, #SECTION_ACCESS
        orr     r9, r9, r0
        orr     r9, r9, #SECTION_BUFFERABLE
        str     r9, [r3, r8, lsl #2]
        // The section after it, unless this is the last one: a small image
        // running in the top MiB must not write past page_directory.
        add     r8, r8, #1
        cmp     r8, #0x1000
        addlo   r9, r9, #0x100000
        strlo   r9, [r3, r8, lsl #2]
        mov     pc, lr
        .size write_identity_sections, . - write_identity_sections

// commit_mmu_settings: the shared tail of the ARMv4, ARMv5, ARM11 and FA526
// turn-on routines. The control-register write, its read-back and the
// return through an address that depends on the value read (shifted out, so
// it adds zero) share one 32-byte block: the return waits until the write has
// taken effect, and nothing is fetched in between.
// In:       r0 = control value, r3 = page_directory.
// Out:      -
// Clobbers: r0, r1.
        .arch armv4
routine commit_mmu_settings
        orr     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
        write_cp15 r3, TTBR0
        mvn     r1, #0                          // every domain manager: access bits ignored
        write_cp15 r1, DACR
        b       1f
        .p2align 5
1:      write_cp15 r0, SCTLR
        read_cp15 r0, SCTLR
        add     pc, lr, r0, lsr #32
        .size commit_mmu_settings, . - commit_mmu_settings

// turn_on_v4_protection_unit (ARM940T family): region 7 covers 4 GiB,
// cacheable, bufferable, full access on both sides.
// In:       -
// Out:      -
// Clobbers: r0, r1.
        .arch armv4t
routine turn_on_v4_protection_unit
        mov     r0, #0x3f                       // enable, size 4 GiB, base 0
        write_cp15 r0, PU_DATA_REGION7
        write_cp15 r0, PU_INSTR_REGION7
        mov     r0, #0x80                       // region 7 only
        write_cp15 r0, PU_DATA_CACHEABLE
        write_cp15 r0, PU_INSTR_CACHEABLE
        write_cp15 r0, PU_BUFFERABLE
        mov     r0, #0xc000                     // region 7: full access
        write_cp15 r0, PU_INSTR_ACCESS
        write_cp15 r0, PU_DATA_ACCESS
        mov     r0, #0
        write_cp15 r0, CP15DSB
        write_cp15 r0, ICIALLU
        write_cp15 r0, INVALIDATE_D
        read_cp15 r1, SCTLR
        orr     r1, r1, #SCTLR_I
        orr     r1, r1, #(SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_D)
        write_cp15 r1, SCTLR
        write_cp15 r0, ICIALLU
        write_cp15 r0, INVALIDATE_D
        mov     pc, lr
        .size turn_on_v4_protection_unit, . - turn_on_v4_protection_unit

// turn_on_v3_protection_unit (ARM740T): region 7 covers 4 GiB, cacheable,
// bufferable, full access.
// In:       -
// Out:      -
// Clobbers: r0, r1.
        .arch armv4t
routine turn_on_v3_protection_unit
        mov     r0, #0x3f
        write_cp15 r0, PU_DATA_REGION7
        mov     r0, #0x80
        write_cp15 r0, PU_DATA_CACHEABLE
        write_cp15 r0, PU_BUFFERABLE
        mov     r0, #0xc000
        write_cp15 r0, PU_DATA_ACCESS
        mov     r0, #0
        write_cp15 r0, INVALIDATE_CACHE
        read_cp15 r1, SCTLR
        orr     r1, r1, #(SCTLR_M | SCTLR_C | SCTLR_W)
        write_cp15 r1, SCTLR
        write_cp15 r0, INVALIDATE_CACHE
        mov     pc, lr
        .size turn_on_v3_protection_unit, . - turn_on_v3_protection_unit

// turn_on_v6_mmu (ARM11): unaligned access on, alignment checking off, then
// as ARMv4.
// In:       r4 = kernel_destination.
// Out:      -
// Clobbers: r0-r3, r8-r10, r12, lr, flags.
        .arch armv6
routine turn_on_v6_mmu
        read_cp15 r0, SCTLR
        bic     r0, r0, #SCTLR_A
        orr     r0, r0, #SCTLR_U
        write_cp15 r0, SCTLR
        b       turn_on_v4_mmu
        .size turn_on_v6_mmu, . - turn_on_v6_mmu

// turn_on_v4_mmu (ARMv4 and ARMv5 MMUs, ARM720T)
// In:       r4 = kernel_destination.
// Out:      -
// Clobbers: r0-r3, r8-r10, r12, lr, flags.
        .arch armv4
routine turn_on_v4_mmu
        mov     r12, lr
        mov     r0, #SECTION_CACHED_V4
        bl      write_identity_sections
        mov     r0, #0
        write_cp15 r0, CP15DSB
        write_cp15 r0, TLBIALL
        read_cp15 r0, SCTLR
        orr     r0, r0, #(SCTLR_I | SCTLR_RR)
        orr     r0, r0, #(SCTLR_P | SCTLR_D)
        bl      commit_mmu_settings
        mov     r0, #0
        write_cp15 r0, TLBIALL
        mov     pc, r12
        .size turn_on_v4_mmu, . - turn_on_v4_mmu

// turn_on_fa526_mmu (FA526)
// In:       r4 = kernel_destination.
// Out:      -
// Clobbers: r0-r3, r8-r10, r12, lr, flags.
        .arch armv4
routine turn_on_fa526_mmu
        mov     r12, lr
        mov     r0, #SECTION_CACHED_V4
        bl      write_identity_sections
        mov     r0, #0
        write_cp15 r0, INVALIDATE_I_D
        write_cp15 r0, CP15DSB
        write_cp15 r0, TLBIALL
        read_cp15 r0, SCTLR
        orr     r0, r0, #SCTLR_I
        bl      commit_mmu_settings
        mov     r0, #0
        write_cp15 r0, TLBIALL
        mov     pc, r12
        .size turn_on_fa526_mmu, . - turn_on_fa526_mmu

// turn_on_v7_mmu (CPUID scheme): the MMU with the flat section map where the
// processor has a VMSA, otherwise only the caches.
// In:       r4 = kernel_destination.
// Out:      -
// Clobbers: r0-r3, r8-r12, lr, flags.
        .arch armv6k
routine turn_on_v7_mmu
        mov     r12, lr
        mov     r1, #0
        read_cp15 r0, SCTLR
        tst     r0, #SCTLR_CP15BEN              // the barriers below are CP15 operations
        orreq   r0, r0, #SCTLR_CP15BEN
        write_cp15 r0, SCTLR, eq
        write_cp15 r1, CP15ISB, eq
        read_cp15 r11, ID_MMFR0
        ands    r11, r11, #0xf                  // VMSA support
        movne   r0, #SECTION_CACHED_V7
        blne    write_identity_sections
        mov     r1, #0
        write_cp15 r1, CP15DSB
        cmp     r11, #0
        write_cp15 r1, TLBIALL, ne
        read_cp15 r0, SCTLR
        bic     r0, r0, #SCTLR_TRE
        bic     r0, r0, #SCTLR_A
        orr     r0, r0, #(SCTLR_I | SCTLR_RR)
        orr     r0, r0, #(SCTLR_C | SCTLR_W | SCTLR_P | SCTLR_CP15BEN)
        orr     r0, r0, #SCTLR_U
        beq     1f
        orr     r0, r0, #SCTLR_M
        read_cp15 r2, TTBCR
        bic     r2, r2, #0x80000000             // EAE: short descriptors
        bic     r2, r2, #0x17                   // PD0, N: TTBR0 for every address
        write_cp15 r3, TTBR0
        mvn     r1, #2                          // domain 0 client: execute-never counts
        write_cp15 r1, DACR
        write_cp15 r2, TTBCR
1:      mov     r1, #0
        write_cp15 r1, CP15ISB
        write_cp15 r0, SCTLR
        read_cp15 r0, SCTLR
        write_cp15 r1, CP15ISB
        mov     pc, r12
        .size turn_on_v7_mmu, . - turn_on_v7_mmu

        .section .note.GNU-stack, "", %progbits
