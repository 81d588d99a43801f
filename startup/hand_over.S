// The hand-over to the kernel. This code runs after the MMU and the data
// cache are off, so it belongs to the stretch that the UEFI entry cleans from
// the caches first; the linker script keeps this section directly behind the
// cache routines of that stretch.

#include "asm_macros.h"
#include "cp15.h"
#include "startup_constants.h"

        .syntax unified
        .arm
        .section .text.fixed_stretch.jump, "ax", %progbits

// kernel_jump_vectors: HVBAR for the hand-over in hypervisor mode, and what a
// kernel entered in hypervisor mode finds until it sets its own vectors.
        .arch   armv7-a
        .p2align 5
        .global kernel_jump_vectors
kernel_jump_vectors:
        b       .                               // 0x00 not used
        b       .                               // 0x04 undefined instruction
        b       leave_hyp_then_jump             // 0x08 hypervisor call from hypervisor mode
        b       .                               // 0x0c prefetch abort
        b       .                               // 0x10 data abort
        b       jump_to_kernel                  // 0x14 hypervisor trap from a lower mode
        b       .                               // 0x18 IRQ
        b       .                               // 0x1c FIQ

// jump_to_kernel: enters the kernel in the current mode.
// In:       kernel_destination (flag clear), machine_type, boot_tree
// Out:      r0 = 0, r1 = machine type, r2 = tag-list or tree; never returns
        .arch   armv4
        .global jump_to_kernel
        .type   jump_to_kernel, %function
jump_to_kernel:
        mov     r0, #0
        mov     r1, machine_type
        mov     r2, boot_tree
        mov     pc, kernel_destination
        .size   jump_to_kernel, . - jump_to_kernel

// leave_hyp_then_jump: the hypervisor call made in hypervisor mode (the UEFI
// road with the firmware's hypervisor MMU on) turns that MMU and the data
// cache off before the hand-over.
// In:       as jump_to_kernel, in hypervisor mode
// Out:      never returns
// Clobbers: r0
        .arch   armv7-a
        .arch_extension virt
        .global leave_hyp_then_jump
        .type   leave_hyp_then_jump, %function
leave_hyp_then_jump:
        read_cp15 r0, HSCTLR
        bic     r0, r0, #0x5                    // M, C
        write_cp15 r0, HSCTLR
        isb
        b       jump_to_kernel
        .size   leave_hyp_then_jump, . - leave_hyp_then_jump

// The UEFI entry reaches cache routines of another section through this
// offset: `adr` cannot name a label of another section.
fixed_stretch_begin_offset:
        .word   run_cpu_cache_op - fixed_stretch_begin_offset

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
        adr     r0, kernel_jump_vectors         // hand-over through kernel_jump_vectors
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
        mvn     machine_type, #0                // no machine type on this road
        b       rebase_and_unpack_step
fixed_stretch_end:
        .size   start_from_uefi_stub, . - start_from_uefi_stub

// The end of startup_stack, relative to this word: outside the stretch.
uefi_stack_anchor:
        .word   startup_stack_end - uefi_stack_anchor
