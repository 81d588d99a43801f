// The run-time ABI's division entry points. They return quotient and
// remainder in registers (r0/r1, or r0:r1 and r2:r3), which C cannot
// express, so each passes a stack slot for the remainder to its core.

#include "asm_macros.h"

        .syntax unified
        .arch armv5te
        .arm
        .text

// __aeabi_uidiv, __aeabi_uidivmod
// In:       r0 = dividend, r1 = divisor (unsigned 32-bit)
// Out:      r0 = quotient, r1 = remainder
// Clobbers: r2, r3, r12, lr, flags
func __aeabi_uidivmod
func_alias __aeabi_uidiv
        push    {r4, lr}
        sub     sp, sp, #8
        mov     r2, sp
        bl      divide_u32
        ldr     r1, [sp]
        add     sp, sp, #8
        pop     {r4, pc}
endfunc __aeabi_uidivmod

// __aeabi_idiv, __aeabi_idivmod
// In:       r0 = dividend, r1 = divisor (signed 32-bit)
// Out:      r0 = quotient, r1 = remainder (sign of the dividend)
// Clobbers: r2, r3, r12, lr, flags
func __aeabi_idivmod
func_alias __aeabi_idiv
        push    {r4, lr}
        sub     sp, sp, #8
        mov     r2, sp
        bl      divide_s32
        ldr     r1, [sp]
        add     sp, sp, #8
        pop     {r4, pc}
endfunc __aeabi_idivmod

// __aeabi_uldivmod
// In:       r0:r1 = dividend, r2:r3 = divisor (unsigned 64-bit, low word first)
// Out:      r0:r1 = quotient, r2:r3 = remainder
// Clobbers: r12, lr, flags
func __aeabi_uldivmod
        push    {r4, lr}
        sub     sp, sp, #16
        add     r12, sp, #8
        str     r12, [sp]               // third argument: the remainder's slot
        bl      divide_u64
        ldrd    r2, r3, [sp, #8]
        add     sp, sp, #16
        pop     {r4, pc}
endfunc __aeabi_uldivmod

// __aeabi_ldivmod
// In:       r0:r1 = dividend, r2:r3 = divisor (signed 64-bit, low word first)
// Out:      r0:r1 = quotient, r2:r3 = remainder (sign of the dividend)
// Clobbers: r12, lr, flags
func __aeabi_ldivmod
        push    {r4, lr}
        sub     sp, sp, #16
        add     r12, sp, #8
        str     r12, [sp]
        bl      divide_s64
        ldrd    r2, r3, [sp, #8]
        add     sp, sp, #16
        pop     {r4, pc}
endfunc __aeabi_ldivmod

        .section .note.GNU-stack, "", %progbits
