// The global offset table before the start-up rebases it. Its slots then
// hold link addresses, which name no memory of the image once it runs
// elsewhere, and in a file cut short they hold whatever lay in RAM past it.
//
// Code that runs before the rebase reads two globals through slots of that
// table: libfdt its __stack_chk_guard, and the size-word check the decoder's
// CRC32 table (xz_crc32_table). Code that calls either before the rebase
// (the loader road's early checks, the UEFI stub) aims both slots at the
// running image first and puts them back afterwards.

#include "asm_macros.h"

        .syntax unified
        .arm

// got_at_run_time first, end, offset, anchor, anchor_word: the table's slots
// at run time and the load offset, from image_anchor_table (its run-time
// address left in `anchor`), which the word at `anchor_word` holds the
// distance to.
.macro got_at_run_time first, end, offset, anchor, anchor_word
        adr     \anchor, \anchor_word
        ldr     \offset, [\anchor]
        add     \anchor, \anchor, \offset       // image_anchor_table at run time
        ldr     \offset, [\anchor]
        sub     \offset, \anchor, \offset       // load offset
        ldr     \first, [\anchor, #12]
        ldr     \end, [\anchor, #16]
        add     \first, \first, \offset         // the table's slots at run time
        add     \end, \end, \offset
.endm

// aim_early_got_slots (C: void aim_early_got_slots(int at_running_image))
// The two slots are found by their place in the table, never by what they
// hold: some other slot may hold a link address equal to one of these
// globals' run-time address (a load offset equal to the distance between
// two globals), and it must be left alone.
// In:       r0 = non-zero: each slot gets its global's run-time address;
//           0: it gets the global's link address back
// Out:      -
// Clobbers: r0-r3, r12 (no more than the procedure-call standard allows)
func aim_early_got_slots
        .arch   armv4
        got_at_run_time r3, r12, r2, r1, 9f
        teq     r0, #0
        moveq   r2, #0                          // link addresses: no offset
        adr     r12, early_got_slots__link_words_begin
        ldr     r0, [r12]                       // __stack_chk_guard's link address
        ldr     r1, [r12, #8]                   // and its slot's place in the table
        add     r0, r0, r2
        str     r0, [r3, r1]
        ldr     r0, [r12, #4]                   // the same for xz_crc32_table
        ldr     r1, [r12, #12]
        add     r0, r0, r2
        str     r0, [r3, r1]
        // Back to the Thumb-2 UEFI stub too: on ARMv7, the only processors
        // it runs on, a move to pc in ARM state switches state as bx does.
        mov     pc, lr
early_got_slots__link_words_begin:
        .word   __stack_chk_guard
        .word   xz_crc32_table
early_got_slots__link_words_end:
        // Each slot's place: its offset from the start of .got, which the link
        // script puts at got_start.
        .word   __stack_chk_guard(GOT)
        .word   xz_crc32_table(GOT)
9:      .word   image_anchor_table - 9b
endfunc aim_early_got_slots

// got_slots_within_image (C: int got_slots_within_image(void))
// Whether every slot holds a link address within the image, from
// loader_entry to the end of startup_stack. A file cut short leaves the
// table, the payload's end and kernel_size_word to whatever lay in RAM past
// it (zeroes, a fill pattern); the slots must be read before anything aims
// or rebases them. The bounds are anchor words beside this code, loaded with
// it; the code that calls this is loaded since it runs. The UEFI stub asks
// while the firmware can still take a refusal; the loader road halts.
// In:       -
// Out:      r0 = 1 when every slot is within the bounds, else 0
// Clobbers: r0-r3, r12 (no more than the procedure-call standard allows)
func got_slots_within_image
        .arch   armv4
        got_at_run_time r2, r3, r0, r1, 9f
        adr     r0, got_slot_bounds__link_words_begin
        ldr     r1, [r0, #4]                    // highest link address
        ldr     r0, [r0]                        // lowest link address
1:      cmp     r2, r3
        movhs   r0, #1
        movhs   pc, lr                          // to Thumb-2 too, as above
        ldr     r12, [r2], #4
        cmp     r12, r0
        blo     2f
        cmp     r12, r1
        bls     1b
2:      mov     r0, #0
        mov     pc, lr
got_slot_bounds__link_words_begin:
        .word   loader_entry, startup_stack_end
got_slot_bounds__link_words_end:
9:      .word   image_anchor_table - 9b
endfunc got_slots_within_image

// check_loaded_got: got_slots_within_image, halting with its message when a
// slot is not.
// In:       sp set (for the halt)
// Out:      returns only when every slot is within the bounds
// Clobbers: r0-r3, r12, lr
func check_loaded_got
        .arch   armv4
        stmfd   sp!, {lr}
        bl      got_slots_within_image
        teq     r0, #0
        ldmfdne sp!, {pc}
        adr     r0, image_incomplete_message
        bl      halt_with_message
        .global image_incomplete_message        // the UEFI stub's refusal says the same
image_incomplete_message:
        .asciz  "The boot image is incomplete"
        .p2align 2
endfunc check_loaded_got
