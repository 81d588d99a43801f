// The UEFI boot stub's entry into the start-up. It closes the stretch of
// code that it cleans from the caches first: the linker script places this
// section directly behind the hand-over code.

#include "cp15.h"
#include "startup_constants.h"

        .syntax unified
        .arm
        .section .text.fixed_stretch.uefi_entry, "ax", %progbits

// This entry reaches code of other sections through these offsets: `adr`
// cannot name a label of another section.
        .p2align 2
fixed_stretch_begin_offset:
        .word   run_cpu_cache_op - fixed_stretch_begin_offset
kernel_jump_vectors_offset:
        .word   kernel_jump_vectors - kernel_jump_vectors_offset

// start_from_uefi_stub: the UEFI boot stub's entry into the start-up, after
// ExitBootServices. Brings the mode and the caches into the form that
// rebase_and_unpack_step expects and joins it; there is no RAM-start check,
// placement check or move on this road.
// In:       r0 = kernel destination (caches-not-yet-on flag clear),
//           r1 = device-tree address, r2 = device-tree size in bytes;
//           the firmware's mode, masks, and MMU and caches as it had them
// Out:      never returns
        .arch   armv7-a
        .arch_extension virt
        .global start_from_uefi_stub
        .type   start_from_uefi_stub, %function
start_from_uefi_stub:
        mov     kernel_destination, r0
        mov     boot_tree, r1
        mov     machine_type, r2                // the tree's size, until step 8
        // The hand-over runs this stretch with the MMU and data cache off:
        // what the firmware's caches hold of it must reach memory first.
        adr     r1, fixed_stretch_begin_offset
        ldr     r0, [r1]
        add     r0, r0, r1
        adr     r1, fixed_stretch_end
        bl      clean_caches_range
        mrs     r0, cpsr
        msr     spsr_cxsf, r0                   // the boot mode, for the hand-over
        and     r0, r0, #MODE_MASK
        teq     r0, #MODE_HYP
        beq     1f
        read_cp15 r0, SCTLR                     // not hypervisor mode: an MMU found off
        tst     r0, #SCTLR_M                    // means the caches are not on yet;
        orreq   kernel_destination, kernel_destination, #CACHES_NOT_YET_ON
        b       3f                              // one found on stays in use
1:      read_cp15 r0, HSCTLR
        tst     r0, #SCTLR_M
        beq     2f
        bic     r0, r0, #HSCTLR_TE              // hypervisor mode on the firmware's mapping:
        write_cp15 r0, HSCTLR                   // exceptions in ARM state, and the
        adr     r1, kernel_jump_vectors_offset  // hand-over through kernel_jump_vectors
        ldr     r0, [r1]
        add     r0, r0, r1
        write_cp15 r0, HVBAR
        isb
        b       3f
2:      bl      prepare_hyp_mode                // hypervisor mode with its MMU off: the
        mrs     r0, cpsr                        // image's stub, then supervisor mode
        bic     r0, r0, #MODE_MASK
        orr     r0, r0, #(MODE_SVC | PSR_I | PSR_F)
        orr     r0, r0, #PSR_A
        msr     spsr_cxsf, r0
        adr     r0, 4f
        msr     elr_hyp, r0
        eret
4:      mov     r0, #MODE_HYP
        msr     spsr_cxsf, r0                   // the hand-over goes back to hypervisor mode
        orr     kernel_destination, kernel_destination, #CACHES_NOT_YET_ON
3:      mov     r0, boot_tree
        add     r1, boot_tree, machine_type
        bl      clean_caches_range              // the device tree
        adr     r0, uefi_stack_anchor
        ldr     r1, [r0]
        add     sp, r0, r1
        bic     sp, sp, #7                      // 8-byte aligned wherever the image lies
        mvn     machine_type, #0                // no machine type on this road
        b       rebase_and_unpack_step
fixed_stretch_end:
        .size   start_from_uefi_stub, . - start_from_uefi_stub

// The end of startup_stack, relative to this word: outside the stretch.
uefi_stack_anchor:
        .word   startup_stack_end - uefi_stack_anchor
