// The test kernel's first byte, its header and the code that saves how it was
// entered before anything else can change it.

#include "asm_macros.h"
#include "cp15_registers.h"
#include "kernel_layout.h"

        .syntax unified
        .arm

// kernel_entry: the first byte of the file, where a boot loader jumps. The
// header lies between its first two instructions. It reads the registers that
// describe the entry while they still hold the boot loader's values, stores
// them in the entry-state area past the end of the file, takes the stack
// above it and calls the report. The generic timer count is read first, so
// that it is the count at entry. It runs on ARMv5TE and later: ID_PFR1 is
// read only on a processor with the CPUID scheme, where it exists.
// In:       r0, r1, r2 as the boot loader set them; any mode, ARM state
// Out:      does not return
// Clobbers: everything (the report ends the run)
func kernel_entry
        .arch   armv5te
        b       1f
        .ascii  "QTKL"                  // KERNEL_HEADER_MAGIC_OFFSET
        .word   0                       // image bytes, written by the build
        .word   0                       // CRC32, written by the build
        .if     . - kernel_entry != KERNEL_HEADER_END
        .error  "the header does not match kernel_layout.h"
        .endif
1:      mov     r6, #0
        mov     r7, #0
        mov     r8, #0
        read_cp15 r12, MIDR
        and     r12, r12, #MIDR_ARCHITECTURE_MASK
        teq     r12, #MIDR_ARCHITECTURE_CPUID
        bne     2f
        read_cp15 r6, ID_PFR1
        tst     r6, #ID_PFR1_GENERIC_TIMER_MASK
        beq     2f
        read_cp15_64 r7, r8, CNTPCT
2:      mrs     r4, cpsr
        read_cp15 r5, SCTLR
        mov     r9, #0
        mov     r10, #0
        and     r11, r4, #CPSR_MODE_MASK
        cmp     r11, #CPSR_MODE_HYP
        bne     3f
        // Readable only in hypervisor mode: anywhere else these trap.
        read_cp15 r9, HSCTLR
        read_cp15 r10, HVBAR
        // Same section as the label: the assembler resolves an adr to a
        // label in another section as if it were in this one.
3:      adr     r11, kernel_entry
        // Nothing has vectors to take an interrupt into.
        mrs     r12, cpsr
        orr     r12, r12, #CPSR_I_F
        msr     cpsr_c, r12
        ldr     r12, [r11, #KERNEL_IMAGE_BYTES_OFFSET]
        add     r12, r11, r12
        add     r12, r12, #7
        bic     r12, r12, #7
        // The layout of struct entry_state: register order.
        stm     r12, {r0-r2, r4-r11}
        add     sp, r12, #ENTRY_STATE_AREA_BYTES + KERNEL_STACK_BYTES
        mov     r0, r12
        bl      report_entry_state
4:      b       4b
endfunc kernel_entry
