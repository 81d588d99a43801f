// The road that a boot loader starts at the image's first byte: mode switch,
// checks of the loaded file and its size word, RAM start, early cache
// decision, placement check, self-move, then (shared with the UEFI entry)
// the rebase, BSS clear, decompression and hand-over.
//
// Held along the whole road (held_registers.h): kernel_destination (bit 0: caches
// not yet on), machine_type, boot_tree, the stack pointer, and the boot mode
// in the SPSR of the current mode. Everything here finds its places relative
// to the running code or through the anchor words at the end of this file.

#include "asm_macros.h"
#include "startup_constants.h"

        .syntax unified
        .arm
        .section .text.startup.road, "ax", %progbits

// adr_far reg, symbol: the run-time address of a symbol anywhere in the
// image, from a PC-relative offset in the literal pool (no absolute word).
.macro adr_far reg, sym
        ldr     \reg, =(\sym - 8888f - 8)
8888:   add     \reg, pc, \reg
.endm

// read_kernel_size reg, scratch: the kernel size from kernel_size_word, read
// as four bytes, least significant first (the word need not be aligned).
.macro read_kernel_size reg, scratch
        adr_far \scratch, kernel_size_word_offset
        ldr     \reg, [\scratch]
        add     \scratch, \scratch, \reg
        ldrb    \reg, [\scratch]
        ldrb    r12, [\scratch, #1]
        orr     \reg, \reg, r12, lsl #8
        ldrb    r12, [\scratch, #2]
        orr     \reg, \reg, r12, lsl #16
        ldrb    r12, [\scratch, #3]
        orr     \reg, \reg, r12, lsl #24
.endm

// loader_entry: the entry from a boot loader (the header's branch lands here).
// The stack and the page directory are checked against the boot loader's
// device tree before anything writes them: the stack before its first use,
// the page directory before the early cache decision may turn the caches on.
// Until the stack check has passed, sp is loader_entry itself: the frames of
// the checks and of a halt lie in the header page's zero fill below it,
// which nothing reads on this road and no tree can share with the file.
// In:       r1 = machine type, r2 = tag-list or device-tree address, any mode
// Out:      never returns; halts when the tree lies in startup_stack or in the
//           page directory
        .arch   armv4
        .global loader_entry
        .type   loader_entry, %function
loader_entry:
        mrs     r9, cpsr                        // the boot mode
        bl      prepare_hyp_mode                // acts only in hypervisor mode; keeps r0-r3, r9
        mov     machine_type, r1
        mov     boot_tree, r2
        tst     r9, #3                          // user mode: leave it through the debug monitor
        bne     switch_to_supervisor
        mov     r0, #ENTER_SUPERVISOR_REQUEST
enter_supervisor_request:
        svc     #SEMIHOSTING_SVC
switch_to_supervisor:
        mrs     r0, cpsr
        bic     r1, r0, #MODE_MASK
        orr     r1, r1, #(MODE_SVC | PSR_I | PSR_F)
        and     r0, r0, #MODE_MASK
        teq     r0, #MODE_HYP
        bne     2f
        .arch   armv7-a
        .arch_extension virt
        orr     r1, r1, #PSR_A                  // hypervisor mode: leave it by an exception return
        msr     spsr_cxsf, r1                   // SPSR_hyp: the banked form is not for hypervisor mode
        adr     r0, 3f
        msr     elr_hyp, r0
        eret
        .arch   armv4
2:      msr     cpsr_c, r1                      // other modes: the A bit keeps its state
3:      msr     spsr_cxsf, r9                   // from here on the boot mode lives in SPSR_svc

        adr     r0, loader_entry
        mov     sp, r0                          // a frame below it, in the header page
        bl      check_loaded_got
        adr_far r1, stack_anchor_offsets
        ldr     r2, [r1]
        add     r10, r1, r2                     // the end of startup_stack
        mov     r0, boot_tree
        sub     r1, r10, #STARTUP_STACK_BYTES
        mov     r2, r10
        bl      stretch_covers_boot_tree
        teq     r0, #0
        bne     placement_over_boot_tree
        bic     sp, r10, #7                     // 8-byte aligned wherever the image runs
        adr     r0, .
        and     r0, r0, #RAM_START_ALIGN_MASK   // the RAM-start guess
        mov     r1, boot_tree
        bl      early_checks_before_rebase
        add     kernel_destination, r0, #KERNEL_RAM_OFFSET
        mov     r0, boot_tree
        sub     r1, kernel_destination, #PAGE_DIRECTORY_BYTES
        mov     r2, kernel_destination
        bl      stretch_covers_boot_tree
        teq     r0, #0
        bne     placement_over_boot_tree

// The early cache decision: caches on now, unless the page directory below
// the kernel destination could still lie over code, data or stack of this
// image that is to be used.
early_cache_decision:
        adr     r0, early_cache_decision
        cmp     r0, kernel_destination
        bhs     1f
        adr_far r1, placement_check
        sub     r1, r1, #8
        adr_far r2, early_cache_headroom
        ldr     r2, [r2]
        adds    r1, r1, r2
        bcs     2f                              // that end passes 4 GiB: the destination lies below it
        cmp     kernel_destination, r1
        bhs     1f
2:      orr     kernel_destination, kernel_destination, #CACHES_NOT_YET_ON
        b       placement_check
1:      bl      start_caches
        b       placement_check
        .ltorg
        .size   loader_entry, . - loader_entry

// early_checks_before_rebase: kernel_size_word against the stream's index,
// then the RAM start. Both run before the global offset table is rebased,
// but libfdt reads its stack guard and the size-word check the decoder's
// CRC32 table through slots of that table: the slots are aimed at the
// running image for the calls and put back afterwards, so that the rebase
// treats them like every other slot.
// In:       r0 = RAM-start guess, r1 = tag-list or device-tree address, sp set
// Out:      r0 = RAM start to use; halts when the size word and the index differ
// Clobbers: r1-r3, r9-r12, lr
        .arch   armv4
        .type   early_checks_before_rebase, %function
early_checks_before_rebase:
        mov     r11, lr
        mov     r10, r0
        mov     r9, r1
        mov     r0, #1
        bl      aim_early_got_slots
        adr_far r0, kernel_payload
        adr_far r1, kernel_size_word_offset
        ldr     r2, [r1]
        add     r1, r1, r2
        bl      kernel_size_word_matches_index
        teq     r0, #0
        beq     1f
        mov     r0, r10
        mov     r1, r9
        bl      validate_ram_start
        mov     r10, r0
        mov     r0, #0
        bl      aim_early_got_slots
        mov     r0, r10
        mov     pc, r11
1:      adr_far r0, size_word_corrupt_message
        bl      halt_with_message
        .size   early_checks_before_rebase, . - early_checks_before_rebase

// placement_check: stay, or move the image above the kernel's end. Entered
// from loader_entry and, after a move, in the copy. Every address sum is
// taken with its carry: a kernel that would end past 4 GiB, or a sum that
// passes it, never fits. A kernel whose range covers the boot loader's
// device tree halts, and so does an image that stays with the tree in its
// BSS, stack or heap.
// In:       the held values; sp anything
// Out:      continues at rebase_and_unpack_step or self_move_above_kernel,
//           or halts
        .arch   armv4
        .p2align 5                              // the move copies from here, rounded down to 32
        .global placement_check
        .type   placement_check, %function
placement_check:
        adr_far r0, stack_anchor_offsets
        ldr     r1, [r0]
        add     sp, r0, r1                      // the end of startup_stack,
        bic     sp, sp, #7                      // rounded down to 8
        ldr     r1, [r0, #4]
        add     r10, r0, r1                     // the end of the loaded data
        read_kernel_size r9, r0
        bic     r8, kernel_destination, #CACHES_NOT_YET_ON
        adds    r11, r8, r9                     // the kernel's end
        bcs     placement_beyond_4_gib
        mov     r0, boot_tree
        mov     r1, r8
        mov     r2, r11
        bl      stretch_covers_boot_tree
        teq     r0, #0
        bne     placement_over_boot_tree
        mov     r2, r8
        adds    r0, sp, #(UNPACK_HEAP_BYTES + PAGE_DIRECTORY_BYTES)
        bcs     1f                              // no room above the heap at all
        cmp     r2, r0                          // destination 16 KiB above the heap's end
        bhs     placement_stays
1:      adr_far r1, rebase_and_unpack_step
        cmp     r11, r1                         // the kernel ends below the code still to run
        bls     placement_stays
        // falls through into self_move_above_kernel
        .size   placement_check, . - placement_check

// self_move_above_kernel: copies the image from placement_check (rounded
// down to 32 bytes) to its loaded end, to 0x900 bytes past the kernel's end
// rounded down to 256, top down, and continues in the copy. Halts instead
// when the copy with its BSS, stack and heap would pass 4 GiB or cover the
// boot loader's device tree.
// In:       r10 = end of the loaded data, r11 = the kernel's end (no carry),
//           sp = end of startup_stack rounded down to 8
// Out:      continues at the copy's placement_check
        .global self_move_above_kernel
        .arch   armv4
        .type   self_move_above_kernel, %function
self_move_above_kernel:
        adds    r0, r11, #SELF_MOVE_MARGIN
        bcs     placement_beyond_4_gib
        bic     r0, r0, #0xff                   // destination base
        adr     r11, placement_check
        bic     r11, r11, #31                   // source start, kept over the calls below
        sub     move_offset, r0, r11
        add     r2, sp, #UNPACK_HEAP_BYTES
        sub     r2, r2, r11                     // the copy's room, to the end of its heap
        adds    r2, r0, r2
        bcs     placement_beyond_4_gib
        mov     r1, r0
        mov     r0, boot_tree
        bl      stretch_covers_boot_tree
        teq     r0, #0
        bne     placement_over_boot_tree
        mrs     r3, spsr
        and     r3, r3, #MODE_MASK
        teq     r3, #MODE_HYP
        bne     1f
        adr_far r0, hypervisor_call_vectors     // entered in hypervisor mode: the copy's
        add     r0, r0, move_offset             // vectors serve from now on
        bl      request_hyp_vector_base
1:      mov     r1, r11
        sub     r2, r10, r1
        add     r2, r2, #31
        bic     r2, r2, #31                     // length, in whole 32-byte steps
        add     r3, r1, r2                      // source pointer, from the top
        add     r12, r3, move_offset            // destination pointer
2:      ldmdb   r3!, {r0, r2, r8, r9}
        stmdb   r12!, {r0, r2, r8, r9}
        ldmdb   r3!, {r0, r2, r8, r9}
        stmdb   r12!, {r0, r2, r8, r9}
        cmp     r3, r1
        bhi     2b
        add     r0, r1, move_offset
        add     r1, sp, move_offset             // the copy, its BSS and its stack
        bl      clean_caches_range
        adr     r0, placement_check
        add     pc, r0, move_offset
        .ltorg
        .size   self_move_above_kernel, . - self_move_above_kernel

// placement_beyond_4_gib: the placement's halt for a sum past 4 GiB.
// In:       sp set
// Out:      never returns
// Clobbers: everything (the halt ends the road)
        .arch   armv4
        .type   placement_beyond_4_gib, %function
placement_beyond_4_gib:
        adr_far r0, beyond_4_gib_message
        bl      halt_with_message
        .size   placement_beyond_4_gib, . - placement_beyond_4_gib

// placement_stays: the image stays where it runs. What it writes there
// beyond the loaded file, from the file's end to the heap's end (BSS, stack,
// heap), must not cover the boot loader's device tree. A heap that ends past
// 4 GiB counts as reaching the top.
// In:       r10 = end of the loaded data, sp = end of startup_stack rounded
//           down to 8
// Out:      continues at rebase_and_unpack_step, or halts
// Clobbers: r0-r3, r12, lr
        .arch   armv4
        .type   placement_stays, %function
placement_stays:
        mov     r0, boot_tree
        mov     r1, r10
        adds    r2, sp, #UNPACK_HEAP_BYTES
        mvncs   r2, #0
        bl      stretch_covers_boot_tree
        teq     r0, #0
        beq     rebase_and_unpack_step
        // falls through into placement_over_boot_tree
        .size   placement_stays, . - placement_stays

// placement_over_boot_tree: the halt for a device tree in what the road
// is about to write.
// In:       sp set
// Out:      never returns
// Clobbers: everything (the halt ends the road)
        .arch   armv4
        .type   placement_over_boot_tree, %function
placement_over_boot_tree:
        adr_far r0, over_boot_tree_message
        bl      halt_with_message
        .ltorg
        .size   placement_over_boot_tree, . - placement_over_boot_tree

// rebase_and_unpack_step: also the join point of the UEFI entry.
// In:       kernel_destination (flag as the caches are), machine_type, boot_tree,
//           sp = end of startup_stack rounded down to 8, SPSR mode field 0x1a
//           when the hand-over passes through hypervisor mode
// Out:      never returns
        .global rebase_and_unpack_step
        .type   rebase_and_unpack_step, %function
rebase_and_unpack_step:
        adr     r0, image_anchor_table
        ldmia   r0, {r1, r2, r3, r9, r10}       // link addresses: table, BSS start/end, GOT start/end
        subs    r1, r0, r1                      // load offset
        beq     2f
        add     r2, r2, r1
        add     r3, r3, r1
        add     r9, r9, r1
        add     r10, r10, r1
1:      cmp     r9, r10
        ldrlo   r11, [r9]
        addlo   r11, r11, r1
        strlo   r11, [r9], #4
        blo     1b
2:      mov     r0, #0
        mov     r1, #0
        mov     r9, #0
        mov     r10, #0
3:      cmp     r2, r3
        stmialo r2!, {r0, r1, r9, r10}
        blo     3b
        tst     kernel_destination, #CACHES_NOT_YET_ON
        beq     4f
        bic     kernel_destination, kernel_destination, #CACHES_NOT_YET_ON
        bl      start_caches
4:      mov     r0, kernel_destination
        mov     r1, sp                          // the heap starts where the stack ends
        add     r2, sp, #UNPACK_HEAP_BYTES
        mov     r3, machine_type
        bl      decompress_payload
        read_kernel_size r1, r0
        mov     r0, kernel_destination
        add     r1, r0, r1
        bl      clean_caches_range
        bl      stop_caches
        mrs     r0, spsr
        and     r0, r0, #MODE_MASK
        teq     r0, #MODE_HYP
        bne     jump_to_kernel
        adr_far r0, kernel_jump_vectors         // back to hypervisor mode for the hand-over
        bl      request_hyp_vector_base
        .arch   armv7-a
        .arch_extension virt
        hvc     #0
        .arch   armv4
5:      b       5b
        .ltorg
        .size   rebase_and_unpack_step, . - rebase_and_unpack_step

// The anchor words: link-time positions for code that runs anywhere.
        .p2align 2
image_anchor__link_words_begin:
        .global image_anchor_table
image_anchor_table:
        .word   image_anchor_table, bss_start, bss_end, got_start, got_end
image_anchor__link_words_end:
        .global stack_anchor_offsets
stack_anchor_offsets:
        .word   startup_stack_end - stack_anchor_offsets
        .word   loaded_data_end - stack_anchor_offsets
        .global early_cache_headroom
early_cache_headroom:
        .word   bss_end - placement_check + PAGE_DIRECTORY_BYTES + 0x100000
        .global kernel_size_word_offset
kernel_size_word_offset:
        .word   kernel_size_word - kernel_size_word_offset

// The road's own halt messages (the decoder's come from decompress.cpp).
        .section .rodata.road_messages, "a", %progbits
        .global size_word_corrupt_message       // the UEFI stub's refusal says the same
size_word_corrupt_message:
        .asciz  "XZ-compressed data is corrupt"
beyond_4_gib_message:
        .asciz  "The kernel and the boot image do not fit below 4 GiB"
over_boot_tree_message:
        .asciz  "Placing the kernel would overwrite the device tree"
