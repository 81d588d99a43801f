// The hypervisor stub: when the image is entered in hypervisor mode, the
// start-up works in supervisor mode and returns to hypervisor mode for the
// hand-over through these vectors.
//
// Call convention from supervisor mode: r0 = call number, r1 = argument,
// HVC #0. A call that returns gives its result in r0 and keeps every other
// register.

#include "asm_macros.h"
#include "cp15.h"
#include "startup_constants.h"

#define SET_VECTOR_BASE 0
#define JUMP_IN_HYP 1
#define UNKNOWN_CALL_RESULT 0x0badca11

        .syntax unified
        .arm
        .arch   armv7-a
        .arch_extension virt
        .section .text.startup.hyp, "ax", %progbits

// hypervisor_call_vectors: HVBAR while the start-up runs in supervisor mode.
// Only the trap from a lower mode (0x14) is served; every other slot spins.
        .p2align 5
        .global hypervisor_call_vectors
hypervisor_call_vectors:
        b       .                               // 0x00 not used
        b       .                               // 0x04 undefined instruction
        b       .                               // 0x08 hypervisor call from hypervisor mode
        b       .                               // 0x0c prefetch abort
        b       .                               // 0x10 data abort
        b       hyp_call_handler                // 0x14 hypervisor trap
        b       .                               // 0x18 IRQ
        b       .                               // 0x1c FIQ

// hyp_call_handler: serves SET_VECTOR_BASE and JUMP_IN_HYP; any other number
// returns UNKNOWN_CALL_RESULT.
// In:       r0 = call number, r1 = argument (hypervisor mode, from the trap)
// Out:      r0 = result, by exception return; JUMP_IN_HYP does not return
// Clobbers: nothing else
        .type   hyp_call_handler, %function
hyp_call_handler:
        teq     r0, #SET_VECTOR_BASE
        bne     1f
        write_cp15 r1, HVBAR
        isb
        mov     r0, #0
        eret
1:      teq     r0, #JUMP_IN_HYP
        bxeq    r1
        ldr     r0, =UNKNOWN_CALL_RESULT
        eret
        .ltorg
        .size   hyp_call_handler, . - hyp_call_handler

// prepare_hyp_mode: in hypervisor mode, takes every trap and translation of
// hypervisor mode away, installs hypervisor_call_vectors and lets the lower
// modes see the real processor. In any other mode it changes nothing.
// In:       -
// Out:      -
// Clobbers: r10 (keeps r0-r9 and r11)
routine prepare_hyp_mode
        .arch   armv4                           // every processor runs the test
        mrs     r10, cpsr
        and     r10, r10, #MODE_MASK
        teq     r10, #MODE_HYP
        movne   pc, lr
        .arch   armv7-a
        .arch_extension virt
        adr     r10, hypervisor_call_vectors
        write_cp15 r10, HVBAR
        mov     r10, #0
        write_cp15 r10, HCR
        write_cp15 r10, HCPTR
        write_cp15 r10, HSTR
        write_cp15 r10, HSCTLR
        read_cp15 r10, HDCR
        and     r10, r10, #0x1f                 // keep HPMN, drop every trap and enable
        write_cp15 r10, HDCR
        read_cp15 r10, SCTLR
        orr     r10, r10, #0x20                 // CP15BEN
        bic     r10, r10, #0x180                // ITD, SED
        bic     r10, r10, #0x180000             // WXN, UWXN
        write_cp15 r10, SCTLR
        read_cp15 r10, MIDR
        write_cp15 r10, VPIDR
        read_cp15 r10, MPIDR
        write_cp15 r10, VMPIDR
        read_cp15 r10, ID_PFR1
        tst     r10, #0xf0000000                // GIC system-register interface
        beq     1f
        read_cp15 r10, ICC_HSRE
        orr     r10, r10, #0x9                  // SRE, Enable
        write_cp15 r10, ICC_HSRE
        isb
        read_cp15 r10, ICC_HSRE
        tst     r10, #1                         // the SRE bit stuck:
        beq     1f
        mov     r10, #0
        write_cp15 r10, ICH_HCR                // the virtual CPU interface stays off
1:      isb
        bx      lr
endfunc prepare_hyp_mode

// request_hyp_vector_base: asks the hypervisor stub to set HVBAR. From
// hypervisor mode with HVBAR at kernel_jump_vectors the call instead ends in
// the hand-over.
// In:       r0 = new vector base
// Out:      r0 = 0
// Clobbers: r1
routine request_hyp_vector_base
        mov     r1, r0
        mov     r0, #SET_VECTOR_BASE
        hvc     #0
        bx      lr
endfunc request_hyp_vector_base

// request_hyp_jump: continues at an address in hypervisor mode.
// In:       r0 = target
// Out:      returns only if the target performs an exception return
// Clobbers: r0, r1
routine request_hyp_jump
        mov     r1, r0
        mov     r0, #JUMP_IN_HYP
        hvc     #0
        bx      lr
endfunc request_hyp_jump
