// libfdt reads __stack_chk_guard through a slot of the global offset table.
// Until the start-up rebases that table, the slot holds a link address, which
// names no memory of the image once it runs elsewhere. Code that calls libfdt
// before the rebase (the RAM-start check, the UEFI stub) aims the slot at the
// running image first and puts it back afterwards.

#include "asm_macros.h"

        .syntax unified
        .arm
        .arch   armv4

// aim_fdt_guard_slot (C: void aim_fdt_guard_slot(int at_running_image))
// In:       r0 = non-zero: the slot gets the guard's run-time address;
//           0: it gets the guard's link address back
// Out:      -
// Clobbers: r0-r3, r12 (the procedure-call standard's scratch registers)
func aim_fdt_guard_slot
        push    {r4, lr}
        adr     r1, 9f
        ldr     r2, [r1]
        add     r1, r1, r2                      // image_anchor_table at run time
        ldr     r2, [r1]
        sub     r2, r1, r2                      // load offset
        ldr     r3, [r1, #12]
        ldr     r12, [r1, #16]
        add     r3, r3, r2                      // the table's slots at run time
        add     r12, r12, r2
        ldr     r1, 8f                          // the guard's link address
        add     r2, r1, r2                      // and its run-time address
        teq     r0, #0
        moveq   r0, r1
        movne   r0, r2
1:      cmp     r3, r12
        bhs     2f
        ldr     r4, [r3]
        cmp     r4, r1
        cmpne   r4, r2
        streq   r0, [r3]
        add     r3, r3, #4
        b       1b
2:      pop     {r4, pc}
fdt_guard__link_words_begin:
8:      .word   __stack_chk_guard
fdt_guard__link_words_end:
9:      .word   image_anchor_table - 9b
endfunc aim_fdt_guard_slot
