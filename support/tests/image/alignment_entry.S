// Entry of the memory routines' test program, which QEMU loads at its link
// address and enters with the MMU and caches off. Turns alignment checking
// on (SCTLR.A), so that every access at an address that is not a multiple of
// its size takes a data abort, as on a real core with the MMU off; points
// the vectors at a table whose every entry reports the exception and ends
// QEMU with a failure; then runs test_main, which ends QEMU with its result.

#include "asm_macros.h"

        .syntax unified
        .arch armv7-a
        .arm

// RAM that no part of the program occupies (see alignment_test.ld).
#define TEST_STACK_END 0x40300000
#define EXCEPTION_STACK_END 0x40310000

        .section .text.entry, "ax", %progbits

// alignment_test_entry
// In:       nothing used (QEMU's loader sets r0-r2; SVC mode, interrupts masked)
// Out:      does not return: test_main ends QEMU
// Clobbers: everything
routine alignment_test_entry
        ldr     sp, =TEST_STACK_END
        test_alignment_checking_on alignment_test_vectors, r0
        bl      test_main
1:      b       1b
endfunc alignment_test_entry

// alignment_test_vectors: the exception vectors, 32-byte aligned for VBAR.
// Reset, supervisor call, IRQ and FIQ do not happen here (interrupts stay
// masked, semihosting takes its own supervisor calls); any of them is as
// much a failure as an abort. Each vector passes its number on.
        .p2align 5
alignment_test_vectors:
        .irp vector, 0, 1, 2, 3, 4, 5, 6, 7
        b       vector_\vector
        .endr
        .irp vector, 0, 1, 2, 3, 4, 5, 6, 7
vector_\vector:
        mov     r0, #\vector
        b       exception_common
        .endr

// exception_common
// In:       r0 = vector number (3 prefetch abort, 4 data abort), lr = the
//           exception's return address; the banked stack pointer not set up
// Out:      does not return: report_exception ends QEMU
// Clobbers: everything
routine exception_common
        ldr     sp, =EXCEPTION_STACK_END
        mov     r1, #0
        mov     r2, #0
        cmp     r0, #3
        mrceq   p15, 0, r1, c6, c0, 2   @ IFAR
        mrceq   p15, 0, r2, c5, c0, 1   @ IFSR
        cmp     r0, #4
        mrceq   p15, 0, r1, c6, c0, 0   @ DFAR
        mrceq   p15, 0, r2, c5, c0, 0   @ DFSR
        mov     r3, lr
        bl      report_exception
endfunc exception_common
        .ltorg
