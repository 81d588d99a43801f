// What the bare-metal harnesses share: the semihosting requests through
// which they print and end the emulator, and the handlers that turn an
// unexpected exception into a report and an exit status of its own.
//
// Written in ARMv4 instructions only, so that it assembles under the .arch
// of every harness that includes it, the oldest being ARMv4. A harness
//   - includes this file (for address_of and the constants),
//   - defines `scratch_area reg`: reg = the address of 16 writable bytes,
//     reachable from an exception handler (the harness's own stack, or BSS),
//   - expands `harness_reports NAME` once among its code, NAME being the
//     prefix of its console lines; that defines semihost, print, hex_digits,
//     fail, exit_with, on_undefined, on_prefetch_abort, on_data_abort and
//     on_other_exception.
#pragma once

#include "startup_constants.h"

#define SYS_WRITE0                   0x04
#define SYS_EXIT_EXTENDED            0x20
#define ADP_STOPPED_APPLICATION_EXIT 0x20026

// Exit statuses of the exception handlers; a harness numbers its own other
// failures from 6.
#define EXIT_UNDEFINED               3
#define EXIT_DATA_ABORT              4
#define EXIT_PREFETCH_ABORT          5
#define EXIT_OTHER_EXCEPTION         7

// reg = the run-time address of label, from a PC-relative offset word.
.macro address_of reg, label
        ldr     \reg, .Loffset\@
        add     \reg, pc, \reg
        b       .Lskip\@
.Loffset\@:
        .word   \label - .Loffset\@
.Lskip\@:
.endm

.macro harness_reports name
// semihost: one semihosting request.
// In:       r0 = operation, r1 = argument
// Out:      r0 = result
// Clobbers: r2
semihost:
        mov     r2, lr                          // an SVC taken in supervisor mode would overwrite lr
        svc     #SEMIHOSTING_SVC
        mov     pc, r2

// print: a zero-terminated text on the console.
// In:       r0 = text
// Clobbers: r0-r2
print:
        mov     r1, r0
        mov     r0, #SYS_WRITE0
        b       semihost

// hex_digits: the eight hex digits of a word, most significant first.
// In:       r0 = value, r1 = where the digits go
// Out:      r1 = just past them
// Clobbers: r0, r2, r3, flags
hex_digits:
        mov     r3, #8
1:      mov     r2, r0, lsr #28
        cmp     r2, #10
        addlo   r2, r2, #'0'
        addhs   r2, r2, #('a' - 10)
        strb    r2, [r1], #1
        mov     r0, r0, lsl #4
        subs    r3, r3, #1
        bne     1b
        mov     pc, lr

// fail: prints "<text>0x<address>" and a line end, then exits; never
// returns.
// In:       r0 = text, r1 = exit status, r2 = address
fail:
        mov     r9, r1
        mov     r10, r2
        bl      print
        scratch_area r1
        mov     r11, r1
        mov     r0, #'0'
        strb    r0, [r1], #1
        mov     r0, #'x'
        strb    r0, [r1], #1
        mov     r0, r10
        bl      hex_digits
        mov     r0, #'\n'
        strb    r0, [r1], #1
        mov     r0, #0
        strb    r0, [r1]
        mov     r0, r11
        bl      print
        mov     r0, r9
        // falls through

// exit_with: ends the emulator with a status; never returns.
// In:       r0 = status
exit_with:
        scratch_area r1
        str     r0, [r1, #4]
        mov     r0, #(ADP_STOPPED_APPLICATION_EXIT & 0xff0000)
        orr     r0, r0, #(ADP_STOPPED_APPLICATION_EXIT & 0xffff)
        str     r0, [r1, #0]
        mov     r0, #SYS_EXIT_EXTENDED
        bl      semihost
1:      b       1b

// The exception handlers: each reports the address of the instruction
// that raised its exception, through fail.
on_undefined:
        address_of r0, text_undefined
        mov     r1, #EXIT_UNDEFINED
        sub     r2, lr, #4
        b       fail
on_prefetch_abort:
        address_of r0, text_prefetch_abort
        mov     r1, #EXIT_PREFETCH_ABORT
        sub     r2, lr, #4
        b       fail
on_data_abort:
        address_of r0, text_data_abort
        mov     r1, #EXIT_DATA_ABORT
        sub     r2, lr, #8
        b       fail
on_other_exception:
        address_of r0, text_other_exception
        mov     r1, #EXIT_OTHER_EXCEPTION
        sub     r2, lr, #4
        b       fail

text_undefined:         .asciz "\name: undefined instruction at "
text_prefetch_abort:    .asciz "\name: prefetch abort at "
text_data_abort:        .asciz "\name: data abort at "
text_other_exception:   .asciz "\name: unexpected exception at "
        .p2align 2
.endm
