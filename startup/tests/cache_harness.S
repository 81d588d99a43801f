// A bare-metal harness that runs start_caches, clean_caches_range (with the
// caches-not-yet-on flag clear, then set) and stop_caches on the processor
// it finds, for boards whose processors cannot run the image's ARMv7 code.
// Its own code is ARMv4, so it runs everywhere the routines do.
//
// It reports through semihosting: progress and failures on the console,
// and a file "cache_harness.out" in the emulator's working directory with
// page_directory after start_caches, page_directory at the end, and the
// record below (little-endian words). It exits with 0 when every call came
// back with the held registers kept; the caller judges the rest.
// An exception ends the run with the exception's exit status.
//
// kernel_destination is the start-up's: the load address rounded down to
// 128 MiB, plus 0x8000; plus CACHE_HARNESS_DESTINATION_ABOVE, which a build
// sets to 256 MiB to run the harness outside the cacheable window. A build
// with CACHE_HARNESS_UNDEFINED_PROBE set executes an undefined instruction
// once the vectors are in place, to show that the handler reports it.
//
// Loaded as a raw binary anywhere in the first 128 MiB of RAM. The vectors
// are its first 32 bytes: VBAR names them on CPUID-scheme processors; older
// ones take a table that the harness writes at address 0, unless a copy of
// the harness is there already (a board with flash at 0, which the test
// fills with it).

#include "cp15.h"
#include "harness_reports.h"
#include "held_registers.h"

        .syntax unified
        .arch armv4
        .arm

#ifndef CACHE_HARNESS_DESTINATION_ABOVE
#define CACHE_HARNESS_DESTINATION_ABOVE 0
#endif
#ifndef CACHE_HARNESS_UNDEFINED_PROBE
#define CACHE_HARNESS_UNDEFINED_PROBE 0
#endif

#define VBAR                  p15, 0, c12, c0, 0

#define SYS_OPEN              0x01
#define SYS_CLOSE             0x02
#define SYS_WRITE             0x05
#define OPEN_MODE_WRITE_BINARY 5

#define EXIT_HELD_REGISTERS   6

// The modes the harness sets up, with IRQ and FIQ masked.
#define MODE_ABT              0x17
#define MODE_UND              0x1b
#define SVC_MASKED            (MODE_SVC | PSR_I | PSR_F)
#define ABT_MASKED            (MODE_ABT | PSR_I | PSR_F)
#define UND_MASKED            (MODE_UND | PSR_I | PSR_F)

#define HELD_R5               0x05050505
#define HELD_R6               0x06060606
#define HELD_R7               0x07070707

// The record at the end of the output file.
#define RECORD_MAGIC          0x52484351    // "QCHR"
#define REC_MAGIC             0
#define REC_MIDR              4
#define REC_LOAD_ADDRESS      8
#define REC_KERNEL_DEST       12
#define REC_SCTLR_ENTRY       16
#define REC_SCTLR_START       20
#define REC_SCTLR_CLEAN       24
#define REC_SCTLR_CLEAN_FLAG  28
#define REC_SCTLR_STOP        32
#define REC_BYTES             36
#define REC_HANDLE            36            // not written out
#define REC_SPACE             40

#define STACK_BYTES           1024
#define SVC_STACK_OFFSET      512           // below the exception modes' stack

// The reports' scratch memory is the stack, which harness_start sets for
// every mode that takes an exception: a board that takes the vectors from a
// copy of the harness in flash runs the handlers from there, where the
// harness's own BSS is not writable.
.macro scratch_area reg
        sub     sp, sp, #16
        mov     \reg, sp
.endm

        .section .text.cache_harness, "ax", %progbits
        .p2align 5
        .global cache_harness_vectors
cache_harness_vectors:
        b       harness_start
        b       on_undefined
        b       on_other_exception
        b       on_prefetch_abort
        b       on_data_abort
        b       on_other_exception
        b       on_other_exception
        b       on_other_exception

// harness_start: entered by the emulator's boot code in supervisor mode
// with the MMU off; never returns.
harness_start:
        address_of r0, harness_stack_top
        msr     cpsr_c, #UND_MASKED
        mov     sp, r0
        msr     cpsr_c, #ABT_MASKED
        mov     sp, r0
        msr     cpsr_c, #SVC_MASKED
        sub     sp, r0, #SVC_STACK_OFFSET
        bl      install_vectors
#if CACHE_HARNESS_UNDEFINED_PROBE
        .global cache_harness_undefined_probe
cache_harness_undefined_probe:
        .word   0xe7f000f0                      // permanently undefined on every ARM processor
#endif

        address_of r11, harness_record
        ldr     r0, =RECORD_MAGIC
        str     r0, [r11, #REC_MAGIC]
        read_cp15 r0, MIDR
        str     r0, [r11, #REC_MIDR]
        address_of r0, cache_harness_vectors
        str     r0, [r11, #REC_LOAD_ADDRESS]
        mov     r0, r0, lsr #27                 // the loader's RAM-start guess
        mov     r0, r0, lsl #27
        add     r0, r0, #0x8000
#if CACHE_HARNESS_DESTINATION_ABOVE
        add     r0, r0, #CACHE_HARNESS_DESTINATION_ABOVE
#endif
        str     r0, [r11, #REC_KERNEL_DEST]
        read_cp15 r0, SCTLR
        str     r0, [r11, #REC_SCTLR_ENTRY]
        bl      open_output

        address_of r0, text_start_caches
        bl      print
        bl      load_held
        bl      start_caches
        mov     r0, #0
        bl      check_held
        mov     r0, #REC_SCTLR_START
        bl      record_sctlr
        bl      write_page_directory

        address_of r0, text_clean
        bl      print
        bl      load_held
        address_of r0, cache_harness_vectors
        address_of r1, cache_harness_end
        bl      clean_caches_range
        mov     r0, #0
        bl      check_held
        mov     r0, #REC_SCTLR_CLEAN
        bl      record_sctlr

        address_of r0, text_clean_flag
        bl      print
        bl      load_held
        orr     kernel_destination, kernel_destination, #CACHES_NOT_YET_ON
        address_of r0, cache_harness_vectors
        address_of r1, cache_harness_end
        bl      clean_caches_range
        mov     r0, #CACHES_NOT_YET_ON
        bl      check_held
        mov     r0, #REC_SCTLR_CLEAN_FLAG
        bl      record_sctlr

        address_of r0, text_stop_caches
        bl      print
        bl      load_held
        bl      stop_caches
        mov     r0, #0
        bl      check_held
        mov     r0, #REC_SCTLR_STOP
        bl      record_sctlr

        bl      write_page_directory
        address_of r11, harness_record
        mov     r1, r11
        mov     r2, #REC_BYTES
        bl      write_output
        bl      close_output
        address_of r0, text_done
        bl      print
        mov     r0, #0
        b       exit_with

// install_vectors
// Clobbers: r0-r3, flags.
install_vectors:
        read_cp15 r0, MIDR
        and     r0, r0, #0xf0000
        cmp     r0, #0xf0000
        bne     1f
        address_of r0, cache_harness_vectors
        write_cp15 r0, VBAR
        mov     pc, lr
1:      mov     r1, #0
        ldr     r2, [r1, #4]
        ldr     r3, cache_harness_vectors + 4
        cmp     r2, r3
        moveq   pc, lr
        ldr     r2, =0xe59ff018                 // ldr pc, [pc, #24]: the word 32 bytes on
        address_of r3, cache_harness_vectors
        mov     r0, #8
2:      str     r2, [r1, #0]
        str     r3, [r1, #32]
        add     r1, r1, #4
        add     r3, r3, #4
        subs    r0, r0, #1
        bne     2b
        mov     pc, lr

// load_held: the road's held registers as the routines receive them.
// Out:      r4 = kernel_destination (flag clear), r5-r7 = marks.
// Clobbers: r0.
load_held:
        address_of r0, harness_record
        ldr     kernel_destination, [r0, #REC_KERNEL_DEST]
        ldr     r5, =HELD_R5
        ldr     r6, =HELD_R6
        ldr     r7, =HELD_R7
        mov     pc, lr

// check_held: fails the run unless r4-r7 and sp are as load_held left them.
// In:       r0 = the flag expected in r4.
// Clobbers: r0, r1, flags.
check_held:
        address_of r1, harness_record
        ldr     r1, [r1, #REC_KERNEL_DEST]
        orr     r0, r0, r1
        cmp     r0, kernel_destination
        ldreq   r0, =HELD_R5
        cmpeq   r0, r5
        ldreq   r0, =HELD_R6
        cmpeq   r0, r6
        ldreq   r0, =HELD_R7
        cmpeq   r0, r7
        bne     1f
        address_of r0, harness_stack_top
        sub     r0, r0, #SVC_STACK_OFFSET
        cmp     r0, sp
        moveq   pc, lr
1:      address_of r0, text_held
        mov     r1, #EXIT_HELD_REGISTERS
        sub     r2, lr, #4
        b       fail

// record_sctlr
// In:       r0 = the record field.
// Clobbers: r0-r2.
record_sctlr:
        address_of r1, harness_record
        read_cp15 r2, SCTLR
        str     r2, [r1, r0]
        mov     pc, lr

// open_output
// Clobbers: r0-r3.
open_output:
        mov     r3, lr
        sub     sp, sp, #12
        address_of r0, text_output_name
        str     r0, [sp, #0]
        mov     r0, #OPEN_MODE_WRITE_BINARY
        str     r0, [sp, #4]
        ldr     r0, =(text_output_name_end - text_output_name)
        str     r0, [sp, #8]
        mov     r1, sp
        mov     r0, #SYS_OPEN
        bl      semihost
        add     sp, sp, #12
        address_of r1, harness_record
        str     r0, [r1, #REC_HANDLE]
        mov     pc, r3

// write_output
// In:       r1 = address, r2 = length.
// Clobbers: r0-r3.
write_output:
        mov     r3, lr
        sub     sp, sp, #12
        str     r1, [sp, #4]
        str     r2, [sp, #8]
        address_of r0, harness_record
        ldr     r0, [r0, #REC_HANDLE]
        str     r0, [sp, #0]
        mov     r1, sp
        mov     r0, #SYS_WRITE
        bl      semihost
        add     sp, sp, #12
        mov     pc, r3

// close_output
// Clobbers: r0-r3.
close_output:
        mov     r3, lr
        sub     sp, sp, #4
        address_of r0, harness_record
        ldr     r0, [r0, #REC_HANDLE]
        str     r0, [sp, #0]
        mov     r1, sp
        mov     r0, #SYS_CLOSE
        bl      semihost
        add     sp, sp, #4
        mov     pc, r3

// write_page_directory: the 16 KiB at (kernel_destination - 0x4000) rounded
// down to 16 KiB, to the output file.
// Clobbers: r0-r3, r12.
write_page_directory:
        mov     r12, lr
        address_of r0, harness_record
        ldr     r1, [r0, #REC_KERNEL_DEST]
        sub     r1, r1, #PAGE_DIRECTORY_BYTES
        mov     r1, r1, lsr #14
        mov     r1, r1, lsl #14
        mov     r2, #PAGE_DIRECTORY_BYTES
        bl      write_output
        mov     pc, r12

// The exception handlers run in their own modes on the stack that
// harness_start set; on a board that takes its vectors from a copy of the
// harness in flash, they run from that copy.
        harness_reports "quarn-cache-harness"

        .ltorg

text_start_caches:      .asciz "quarn-cache-harness: start_caches\n"
text_clean:             .asciz "quarn-cache-harness: clean_caches_range\n"
text_clean_flag:        .asciz "quarn-cache-harness: clean_caches_range, caches not yet on\n"
text_stop_caches:       .asciz "quarn-cache-harness: stop_caches\n"
text_done:              .asciz "quarn-cache-harness: done\n"
text_held:              .asciz "quarn-cache-harness: a held register or sp changed, returning to "
text_output_name:       .ascii "cache_harness.out"
text_output_name_end:
        .byte 0

        .section .bss.cache_harness, "aw", %nobits
        .p2align 3
harness_record:
        .space  REC_SPACE
harness_stack:
        .space  STACK_BYTES
harness_stack_top:
