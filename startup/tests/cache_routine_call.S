// call_cache_routine: calls a cache routine from C++ with the start-up's
// register conventions, and reports what the routine left in r0-r7 and sp.
// In:       r0 = struct cache_call (cache_routine_call.h).
// Clobbers: r0-r3, r12, lr, flags (callee-saved registers are restored).

        .syntax unified
        .arch armv7-a
        .arm

#define CALL_ROUTINE    0
#define CALL_R0         4
#define CALL_R1         8
#define CALL_R4         12
#define CALL_OUT        16
#define CALL_HELD       32
#define CALL_SP_BEFORE  48
#define CALL_SP_AFTER   52

        .text
        .global call_cache_routine
        .type call_cache_routine, %function
        .p2align 2
call_cache_routine:
        push    {r4-r11, lr}
        ldr     r1, =current_call
        str     r0, [r1]
        str     sp, [r0, #CALL_SP_BEFORE]
        ldr     r4, [r0, #CALL_R4]
        ldr     r5, =0x05050505
        ldr     r6, =0x06060606
        ldr     r7, =0x07070707
        ldr     r12, [r0, #CALL_ROUTINE]
        ldr     r1, [r0, #CALL_R1]
        ldr     r0, [r0, #CALL_R0]
        blx     r12
        ldr     r12, =current_call
        ldr     r12, [r12]
        str     sp, [r12, #CALL_SP_AFTER]
        add     r12, r12, #CALL_OUT
        stm     r12, {r0-r7}                    // CALL_OUT, then CALL_HELD
        ldr     r12, =current_call
        ldr     r12, [r12]
        ldr     sp, [r12, #CALL_SP_BEFORE]
        pop     {r4-r11, pc}
        .size call_cache_routine, . - call_cache_routine
        .ltorg

        .data
        .p2align 2
current_call:
        .word   0

        .section .note.GNU-stack, "", %progbits
