// Entry of the decoder's bare-metal test program, loaded by QEMU as a
// kernel image at an address it was not linked for. Does what the image's
// start-up does before it decodes: finds the load offset, rebases the global
// offset table, clears BSS and sets a stack; then runs the test and ends
// QEMU through semihosting with the test's result as exit status.
// Alignment checking is on (SCTLR.A): QEMU does not fault an unaligned word
// access with the MMU off as a real core does, so without it the decoder's
// aligned-word paths would pass here however they were aligned. Any
// exception ends QEMU with a failure rather than running on from vector 0.

#include "asm_macros.h"

        .syntax unified
        .arch armv7-a
        .arm

// qemu_test_entry
// In:       nothing used (r0-r2 as QEMU's loader sets them)
// Out:      does not return: QEMU exits with the status test_main returns
// Clobbers: everything
        .section .text.entry, "ax", %progbits
        .global qemu_test_entry
        .type qemu_test_entry, %function
qemu_test_entry:
        adr     r4, qemu_test__link_words_begin
        ldr     r5, [r4]                @ link address of the words
        sub     r4, r4, r5              @ load offset
        ldr     r6, got_start_word
        ldr     r7, got_end_word
        add     r6, r6, r4
        add     r7, r7, r4
1:      cmp     r6, r7
        ldrlo   r0, [r6]
        addlo   r0, r0, r4
        strlo   r0, [r6], #4
        blo     1b
        ldr     r6, bss_start_word
        ldr     r7, bss_end_word
        add     r6, r6, r4
        add     r7, r7, r4
        mov     r0, #0
2:      cmp     r6, r7
        strlo   r0, [r6], #4
        blo     2b
        ldr     sp, stack_end_word
        add     sp, sp, r4
        test_alignment_checking_on qemu_test_vectors, r0
        bl      test_main
        // SYS_EXIT_EXTENDED with {ADP_Stopped_ApplicationExit, status}.
        sub     sp, sp, #8
        ldr     r1, application_exit
        str     r1, [sp]
        str     r0, [sp, #4]
        mov     r1, sp
        mov     r0, #0x20
        svc     0x123456
3:      b       3b

        .p2align 2
        .global qemu_test__link_words_begin
qemu_test__link_words_begin:
        .word   qemu_test__link_words_begin
got_start_word:
        .word   __got_start
got_end_word:
        .word   __got_end
bss_start_word:
        .word   __bss_start
bss_end_word:
        .word   __bss_end
stack_end_word:
        .word   __stack_end
        .global qemu_test__link_words_end
qemu_test__link_words_end:
application_exit:
        .word   0x20026
        .size qemu_test_entry, . - qemu_test_entry

// qemu_test_vectors: the exception vectors, 32-byte aligned for VBAR. None
// is expected (interrupts stay masked, semihosting takes its own supervisor
// calls), so each ends QEMU through SYS_EXIT with a run-time error, exit
// status 1; no stack is needed for it.
// In:       the exception's state (its banked stack pointer not set up)
// Out:      does not return
// Clobbers: r0, r1
        .p2align 5
qemu_test_vectors:
        .rept   8
        b       qemu_test_exception
        .endr
qemu_test_exception:
        mov     r0, #0x18               @ SYS_EXIT
        ldr     r1, run_time_error
        svc     0x123456
4:      b       4b
run_time_error:
        .word   0x20023                 @ ADP_Stopped_RunTimeErrorUnknown
