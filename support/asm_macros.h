// Helpers for hand-written assembly: every routine opens with `func` and
// closes with `endfunc`, which keep its type, size and section consistent.
#pragma once

#ifdef __ASSEMBLER__

// A global ARM-state routine at this point of the current section. Routines
// that reach each other with `adr` must share a section: the assembler
// resolves `adr` to a label of another section silently and wrongly.
.macro routine name
        .global \name
        .type \name, %function
        .p2align 2
\name:
.endm

// A global ARM-state routine in a section of its own.
.macro func name
        .section .text.\name, "ax", %progbits
        routine \name
.endm

// A second global name for the routine being defined.
.macro func_alias name
        .global \name
        .type \name, %function
\name:
.endm

.macro endfunc name
        .size \name, . - \name
.endm

// For the bare-metal test programs (ARMv7): exceptions to the table at
// `vectors` (32-byte aligned), and alignment checking on (SCTLR.A), so that
// an unaligned access faults there as on a real core with the MMU off,
// which QEMU does not model otherwise. Clobbers `scratch`.
.macro test_alignment_checking_on vectors, scratch
        adr     \scratch, \vectors
        mcr     p15, 0, \scratch, c12, c0, 0   @ VBAR
        mrc     p15, 0, \scratch, c1, c0, 0    @ SCTLR
        orr     \scratch, \scratch, #(1 << 1)  @ SCTLR.A
        mcr     p15, 0, \scratch, c1, c0, 0
        isb
.endm

#endif
