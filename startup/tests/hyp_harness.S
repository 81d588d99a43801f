// A bare-metal harness for the hypervisor stub (hyp_stub.S) and the
// hand-over through hypervisor mode (hand_over.S), run on QEMU's virt board
// with and without the Virtualization Extensions.
//
// It judges nothing itself: around every call it records the registers
// (r0-r12, sp, lr, CPSR) and, in hypervisor mode, the hypervisor's system
// registers, and prints each record through semihosting as one line
//     quarn-hyp-harness: record TAG WORD WORD ...      (hex)
// for run_hyp_harness.py to compare. Progress lines ("step ...") show where
// a run stopped; "done" ends a run that went through every step, which then
// exits with status 0. An exception that the harness's own vectors catch
// ends the run with a status of its own; one that lands in the stub's
// spinning slots ends it by the runner's timeout.
//
// The road through the harness:
//   entered in hypervisor mode: sets every register that prepare_hyp_mode
//     touches to the opposite of what it should leave, calls it, drops to
//     supervisor mode;
//   in supervisor mode (also where a run without the extensions starts):
//     calls prepare_hyp_mode there, which must change nothing;
//   then, only after an entry in hypervisor mode: unknown call numbers,
//     SET_VECTOR_BASE, JUMP_IN_HYP into a probe that reads the hypervisor
//     registers and returns by ERET, the same through request_hyp_vector_base
//     and request_hyp_jump, and the two ways into jump_to_kernel through
//     kernel_jump_vectors: an HVC from supervisor mode, then one from
//     hypervisor mode through leave_hyp_then_jump.
//
// Loaded as a raw binary anywhere in RAM; it reaches everything relative to
// the program counter.

#include "cp15.h"
#include "harness_reports.h"
#include "held_registers.h"
#include "startup_constants.h"

        .syntax unified
        .arm
        .arch   armv7-a
        .arch_extension virt

#define VBAR                  p15, 0, c12, c0, 0

#define EXIT_RETURNED         6
#define EXIT_HYP_EXCEPTION    8

#define JUMP_IN_HYP_CALL      1
#define HSCTLR_C              (1 << 2)
#define HSCTLR_I              (1 << 12)
#define GIC_SYSTEM_REGISTERS  0xf0000000    // ID_PFR1 bits 31-28

// Register record: r0-r12, sp, lr, CPSR.
#define REGISTER_WORDS        16
#define REG_SP                52
#define REG_LR                56
#define REG_CPSR              60
// Hypervisor register record, in the order read_hyp_registers reads them.
#define HYP_REGISTER_WORDS    16

#define ADDRESS_WORDS         9            // as record_addresses stores them

#define STACK_BYTES           512

// The reports' scratch memory is in BSS: the exception handlers run in
// modes whose stack pointer the harness never sets.
.macro scratch_area reg
        address_of \reg, scratch
.endm

.macro mov32 reg, value
        movw    \reg, #:lower16:(\value)
        movt    \reg, #:upper16:(\value)
.endm

// The registers, CPSR included, into a register record; every register and
// flag is as it was afterwards. Needs 4 bytes of stack.
.macro snapshot area
        str     r12, [sp, #-4]!
        address_of r12, \area
        stmia   r12, {r0-r11}
        ldr     r0, [sp], #4
        str     r0, [r12, #48]
        str     sp, [r12, #REG_SP]
        str     lr, [r12, #REG_LR]
        mrs     r0, cpsr
        str     r0, [r12, #REG_CPSR]
        ldmia   r12, {r0-r12}
.endm

// r0-r12 and lr set to values that name the register and the step, so that
// a value carried to the wrong register shows.
.macro set_marks step
        .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12
        mov32   r\n, (0xc0de0000 | ((\step) << 8) | \n)
        .endr
        mov32   lr, (0xc0de0000 | ((\step) << 8) | 14)
.endm

// NZCV set to a pattern that an exception return has to bring back.
.macro set_flags
        msr     APSR_nzcvq, #0xa0000000         // N and C
.endm

.macro print_text text
        address_of r0, .Ltext\@
        bl      print
        .pushsection .rodata.hyp_harness, "a", %progbits
.Ltext\@:
        .asciz  "\text"
        .popsection
.endm

.macro step text
        print_text "quarn-hyp-harness: step \text\n"
.endm

.macro print_record tag, area, words
        address_of r0, .Ltag\@
        address_of r1, \area
        mov     r2, #(\words)
        bl      print_words
        .pushsection .rodata.hyp_harness, "a", %progbits
.Ltag\@:
        .asciz  "\tag"
        .popsection
.endm

.macro store_address area, index, label
        address_of r1, \label
        str     r1, [r0, #((\index) * 4)]
.endm

// The HVC of a call number that the stub does not know: r0 becomes
// UNKNOWN_CALL_RESULT, nothing else changes, execution goes on after it.
.macro unknown_call tag, number, immediate
        step    "\tag"
        set_marks 0x30
        mov32   r0, (\number)
        set_flags
        snapshot regs_before
        hvc     #(\immediate)
        snapshot regs_after
        print_record "\tag\().before", regs_before, REGISTER_WORDS
        print_record "\tag\().after", regs_after, REGISTER_WORDS
.endm

        .section .text.hyp_harness, "ax", %progbits

// hyp_harness_start: entered by QEMU's boot code with the MMU off, in
// hypervisor mode on a board with the Virtualization Extensions, in
// supervisor mode otherwise. Never returns: ends in a semihosting exit.
        .global hyp_harness_start
hyp_harness_start:
        mrs     r0, cpsr
        address_of r1, entry_record
        str     r0, [r1]
        and     r0, r0, #MODE_MASK
        teq     r0, #MODE_HYP
        bne     1f
        address_of r0, hyp_stack_top
        mov     sp, r0
        address_of r0, harness_hyp_vectors      // caught until prepare_hyp_mode
        write_cp15 r0, HVBAR
        isb
        b       2f
1:      address_of r0, svc_stack_top
        mov     sp, r0
2:      step    "entered"
        bl      record_addresses
        print_record "addresses", addresses, ADDRESS_WORDS
        print_record "entry", entry_record, 1
        address_of r0, entry_record
        ldr     r0, [r0]
        and     r0, r0, #MODE_MASK
        teq     r0, #MODE_HYP
        bne     supervisor_part

// In hypervisor mode: prepare_hyp_mode on registers that are all set the
// other way.
        step    "prepare_hyp_mode in hypervisor mode"
        bl      set_opposite_hyp_registers
        address_of r0, hyp_area
        bl      read_hyp_registers
        print_record "hyp_registers.before", hyp_area, HYP_REGISTER_WORDS
        set_marks 0x10
        set_flags
        snapshot regs_before
        bl      prepare_hyp_mode
        snapshot regs_after
        address_of r0, hyp_area
        bl      read_hyp_registers
        print_record "prepare.before", regs_before, REGISTER_WORDS
        print_record "prepare.after", regs_after, REGISTER_WORDS
        print_record "hyp_registers.after", hyp_area, HYP_REGISTER_WORDS
        mov     r0, #(MODE_SVC | PSR_I | PSR_F | PSR_A)
        msr     spsr_cxsf, r0
        address_of r0, supervisor_part
        msr     elr_hyp, r0
        eret

supervisor_part:
        address_of r0, svc_stack_top
        mov     sp, r0
        address_of r0, harness_svc_vectors
        write_cp15 r0, VBAR
        isb
        // What the lower modes see of the processor.
        address_of r0, small_area
        read_cp15 r1, MIDR
        str     r1, [r0, #0]
        read_cp15 r1, MPIDR
        str     r1, [r0, #4]
        read_cp15 r1, SCTLR
        str     r1, [r0, #8]
        print_record "supervisor_identity", small_area, 3

// prepare_hyp_mode outside hypervisor mode, with SCTLR set the other way
// from what it would make of it.
        step    "prepare_hyp_mode in supervisor mode"
        address_of r1, small_area
        read_cp15 r0, SCTLR
        str     r0, [r1, #8]                    // put back afterwards
        orr     r0, r0, #0x180
        orr     r0, r0, #0x180000
        bic     r0, r0, #0x20
        write_cp15 r0, SCTLR
        isb
        read_cp15 r0, SCTLR
        str     r0, [r1, #0]
        set_marks 0x20
        set_flags
        snapshot regs_before
        bl      prepare_hyp_mode
        snapshot regs_after
        address_of r1, small_area
        read_cp15 r0, SCTLR
        str     r0, [r1, #4]
        ldr     r0, [r1, #8]
        write_cp15 r0, SCTLR
        isb
        print_record "supervisor_prepare.before", regs_before, REGISTER_WORDS
        print_record "supervisor_prepare.after", regs_after, REGISTER_WORDS
        print_record "supervisor_prepare.sctlr", small_area, 2
        address_of r0, entry_record
        ldr     r0, [r0]
        and     r0, r0, #MODE_MASK
        teq     r0, #MODE_HYP
        bne     finish

// The calls of the convention, from supervisor mode.
        unknown_call "unknown_call_2", 2, 0
        unknown_call "unknown_call_ffffffff", 0xffffffff, 0
        unknown_call "unknown_call_2_immediate_ffff", 2, 0xffff

        step    "SET_VECTOR_BASE"
        set_marks 0x40
        mov     r0, #0
        address_of r1, harness_hyp_vectors
        set_flags
        snapshot regs_before
        hvc     #0
        snapshot regs_after
        print_record "set_vector_base.before", regs_before, REGISTER_WORDS
        print_record "set_vector_base.after", regs_after, REGISTER_WORDS

        step    "JUMP_IN_HYP"
        set_marks 0x50
        mov     r0, #JUMP_IN_HYP_CALL
        address_of r1, hyp_probe
        set_flags
        snapshot regs_before
        hvc     #0
jump_in_hyp_return:
        snapshot regs_after
        print_record "jump_in_hyp.before", regs_before, REGISTER_WORDS
        print_record "jump_in_hyp.after", regs_after, REGISTER_WORDS

        step    "request_hyp_vector_base"
        set_marks 0x58
        address_of r0, hypervisor_call_vectors
        set_flags
        snapshot regs_before
        bl      request_hyp_vector_base
        snapshot regs_after
        print_record "request_hyp_vector_base.before", regs_before, REGISTER_WORDS
        print_record "request_hyp_vector_base.after", regs_after, REGISTER_WORDS

        step    "request_hyp_jump"
        set_marks 0x5c
        address_of r0, hyp_probe
        set_flags
        snapshot regs_before
        bl      request_hyp_jump
        snapshot regs_after
        print_record "request_hyp_jump.before", regs_before, REGISTER_WORDS
        print_record "request_hyp_jump.after", regs_after, REGISTER_WORDS

// The hand-over through kernel_jump_vectors, from supervisor mode: the
// "kernel" is the harness's own label.
        step    "kernel_jump_vectors, HVC from supervisor mode"
        address_of r0, kernel_jump_vectors
        bl      request_hyp_vector_base
        set_marks 0x60
        address_of kernel_destination, kernel_from_supervisor
        snapshot regs_before
        hvc     #0
        b       returned_after_hand_over
// The "kernel": entered by jump_to_kernel, in hypervisor mode.
kernel_from_supervisor:
        snapshot regs_after
        address_of r0, hyp_area
        bl      read_hyp_registers
        print_record "kernel_from_supervisor.before", regs_before, REGISTER_WORDS
        print_record "kernel_from_supervisor.after", regs_after, REGISTER_WORDS
        print_record "kernel_from_supervisor.hyp_registers", hyp_area, HYP_REGISTER_WORDS

// And from hypervisor mode, through leave_hyp_then_jump, reached by the HVC
// inside request_hyp_vector_base as on the UEFI road. HSCTLR.C is set for
// it to clear, and I to show that it stays; M is not set: with no
// translation tables for hypervisor mode that would fault at once.
        step    "kernel_jump_vectors, HVC from hypervisor mode"
        read_cp15 r0, HSCTLR
        orr     r0, r0, #HSCTLR_C
        orr     r0, r0, #HSCTLR_I
        write_cp15 r0, HSCTLR
        isb
        address_of r0, hyp_area
        bl      read_hyp_registers
        print_record "kernel_from_hyp.hyp_registers_before", hyp_area, HYP_REGISTER_WORDS
        set_marks 0x70
        address_of kernel_destination, kernel_from_hyp
        address_of r0, harness_hyp_vectors      // would become HVBAR if the call returned
        snapshot regs_before
        bl      request_hyp_vector_base
        b       returned_after_hand_over
// The "kernel" again, by way of leave_hyp_then_jump.
kernel_from_hyp:
        snapshot regs_after
        address_of r0, hyp_area
        bl      read_hyp_registers
        print_record "kernel_from_hyp.before", regs_before, REGISTER_WORDS
        print_record "kernel_from_hyp.after", regs_after, REGISTER_WORDS
        print_record "kernel_from_hyp.hyp_registers", hyp_area, HYP_REGISTER_WORDS

finish:
        step    "done"
        mov     r0, #0
        b       exit_with

// Reached only if a hand-over came back.
returned_after_hand_over:
        address_of r0, text_returned
        mov     r1, #EXIT_RETURNED
        mov     r2, lr
        b       fail

// hyp_probe: the target of JUMP_IN_HYP. Records the registers it arrives
// with and the hypervisor registers, then returns to the caller by ERET
// with the registers as they arrived.
// In:       hypervisor mode, from the stub's handler
// Out:      exception return to ELR_hyp
// Clobbers: nothing
hyp_probe:
        snapshot probe_regs
        address_of r0, probe_hyp_area
        bl      read_hyp_registers
        print_record "probe", probe_regs, REGISTER_WORDS
        print_record "probe.hyp_registers", probe_hyp_area, HYP_REGISTER_WORDS
        address_of r12, probe_regs
        ldr     lr, [r12, #REG_LR]
        ldmia   r12, {r0-r12}
        eret

// set_opposite_hyp_registers: every register that prepare_hyp_mode writes,
// set to something it has to change: traps and configuration bits in HCR,
// HCPTR, HSTR and HDCR (HPMN 6 in HDCR), HSCTLR.C and I, SCTLR.CP15BEN
// clear with ITD, SED, WXN and UWXN set, identities of another processor,
// and on a processor with the GIC system-register interface, ICC_HSRE.Enable
// clear and ICH_HCR.En set. QEMU keeps only what it implements; the records
// show what stuck.
// In:       hypervisor mode
// Clobbers: r0, flags
set_opposite_hyp_registers:
        mov32   r0, 0x07ffe038                  // AMO, IMO, FMO, TWI .. TVM
        write_cp15 r0, HCR
        mov32   r0, 0x80100c00                  // TCPAC, TTA, TCP11, TCP10
        write_cp15 r0, HCPTR
        mov32   r0, 0x0000bfef                  // T0-T3, T5-T13, T15
        write_cp15 r0, HSTR
        read_cp15 r0, HSCTLR
        orr     r0, r0, #HSCTLR_C
        orr     r0, r0, #HSCTLR_I
        write_cp15 r0, HSCTLR
        mov32   r0, 0x00000fe6                  // TDRA .. TPMCR, HPMN 6
        write_cp15 r0, HDCR
        read_cp15 r0, SCTLR
        orr     r0, r0, #0x180
        orr     r0, r0, #0x180000
        bic     r0, r0, #0x20
        write_cp15 r0, SCTLR
        mov32   r0, 0x4f0fc0f0
        write_cp15 r0, VPIDR
        mov32   r0, 0x80000f0f
        write_cp15 r0, VMPIDR
        read_cp15 r0, ID_PFR1
        tst     r0, #GIC_SYSTEM_REGISTERS
        beq     1f
        read_cp15 r0, ICC_HSRE
        bic     r0, r0, #0x8
        write_cp15 r0, ICC_HSRE
        isb
        mov     r0, #1
        write_cp15 r0, ICH_HCR
1:      isb
        bx      lr

// read_hyp_registers: HVBAR, HCR, HCPTR, HSTR, HSCTLR, HDCR, SCTLR, VPIDR,
// VMPIDR, MIDR, MPIDR, ID_PFR1, ICC_HSRE and ICH_HCR (0 without the GIC
// system-register interface), ELR_hyp, SPSR_hyp.
// In:       r0 = a hypervisor register record; hypervisor mode
// Clobbers: r0, r1, flags
read_hyp_registers:
        read_cp15 r1, HVBAR
        str     r1, [r0], #4
        read_cp15 r1, HCR
        str     r1, [r0], #4
        read_cp15 r1, HCPTR
        str     r1, [r0], #4
        read_cp15 r1, HSTR
        str     r1, [r0], #4
        read_cp15 r1, HSCTLR
        str     r1, [r0], #4
        read_cp15 r1, HDCR
        str     r1, [r0], #4
        read_cp15 r1, SCTLR
        str     r1, [r0], #4
        read_cp15 r1, VPIDR
        str     r1, [r0], #4
        read_cp15 r1, VMPIDR
        str     r1, [r0], #4
        read_cp15 r1, MIDR
        str     r1, [r0], #4
        read_cp15 r1, MPIDR
        str     r1, [r0], #4
        read_cp15 r1, ID_PFR1
        str     r1, [r0], #4
        tst     r1, #GIC_SYSTEM_REGISTERS
        moveq   r1, #0
        read_cp15 r1, ICC_HSRE, ne
        str     r1, [r0], #4
        read_cp15 r1, ICH_HCR, ne
        str     r1, [r0], #4
        mrs     r1, elr_hyp
        str     r1, [r0], #4
        mrs     r1, spsr
        str     r1, [r0], #4
        bx      lr

// record_addresses: the run-time addresses that the runner compares with.
// Clobbers: r0, r1
record_addresses:
        address_of r0, addresses
        store_address r0, 0, hyp_harness_start
        store_address r0, 1, hypervisor_call_vectors
        store_address r0, 2, kernel_jump_vectors
        store_address r0, 3, harness_hyp_vectors
        store_address r0, 4, hyp_probe
        store_address r0, 5, jump_in_hyp_return
        store_address r0, 6, kernel_from_supervisor
        store_address r0, 7, kernel_from_hyp
        store_address r0, 8, harness_svc_vectors
        bx      lr

// print_hex_word: a space and eight hex digits.
// In:       r0 = value
// Clobbers: r0-r3, r8, flags
print_hex_word:
        mov     r8, lr
        scratch_area r1
        mov     r2, #' '
        strb    r2, [r1], #1
        bl      hex_digits
        mov     r2, #0
        strb    r2, [r1]
        scratch_area r0
        bl      print
        bx      r8

// print_words: "quarn-hyp-harness: record TAG W0 W1 ...", one line.
// In:       r0 = tag, r1 = words, r2 = number of words
// Clobbers: r0-r3, r8-r12, flags
print_words:
        mov     r12, lr
        mov     r9, r0
        mov     r10, r1
        mov     r11, r2
        address_of r0, text_record
        bl      print
        mov     r0, r9
        bl      print
1:      subs    r11, r11, #1
        bmi     2f
        ldr     r0, [r10], #4
        bl      print_hex_word
        b       1b
2:      address_of r0, text_newline
        bl      print
        bx      r12

        harness_reports "quarn-hyp-harness"

// The harness's vectors for supervisor mode (VBAR). The handlers use no
// stack.
        .p2align 5
harness_svc_vectors:
        b       on_other_exception
        b       on_undefined
        b       on_other_exception
        b       on_prefetch_abort
        b       on_data_abort
        b       on_other_exception
        b       on_other_exception
        b       on_other_exception

// The harness's hypervisor vectors: HVBAR from the entry until
// prepare_hyp_mode, and again after SET_VECTOR_BASE names them. The trap
// from a lower mode goes on to the stub's handler; everything else is
// reported with the address it came from.
        .p2align 5
harness_hyp_vectors:
        b       on_hyp_exception
        b       on_hyp_exception
        b       on_hyp_exception
        b       on_hyp_exception
        b       on_hyp_exception
        b       hypervisor_call_vectors + 0x14
        b       on_hyp_exception
        b       on_hyp_exception

on_hyp_exception:
        address_of r0, text_hyp_exception
        mov     r1, #EXIT_HYP_EXCEPTION
        mrs     r2, elr_hyp
        b       fail

        .section .rodata.hyp_harness, "a", %progbits
text_record:            .asciz "quarn-hyp-harness: record "
text_newline:           .asciz "\n"
text_returned:          .asciz "quarn-hyp-harness: the hand-over came back; lr "
text_hyp_exception:     .asciz "quarn-hyp-harness: unexpected exception to hypervisor mode from "

        .section .bss.hyp_harness, "aw", %nobits
        .p2align 3
entry_record:   .space  4
addresses:      .space  ADDRESS_WORDS * 4
small_area:     .space  4 * 4
regs_before:    .space  REGISTER_WORDS * 4
regs_after:     .space  REGISTER_WORDS * 4
probe_regs:     .space  REGISTER_WORDS * 4
hyp_area:       .space  HYP_REGISTER_WORDS * 4
probe_hyp_area: .space  HYP_REGISTER_WORDS * 4
scratch:        .space  16
        .p2align 3
                .space  STACK_BYTES
svc_stack_top:
                .space  STACK_BYTES
hyp_stack_top:
