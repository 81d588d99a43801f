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

