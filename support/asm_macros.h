// Helpers for hand-written assembly: every routine opens with `func` and
// closes with `endfunc`, which keep its type, size and section consistent.
#pragma once

#ifdef __ASSEMBLER__

// A global ARM-state routine at this point of the current section. Routines
// that reach each other with `adr` must share a section: the assembler
// resolves `adr` to a label of another section silently and wrongly.
.macro routine name
        .global \name
        .type \name, %function
        .p2align 2
\name:
.endm

// A global ARM-state routine in a section of its own.
.macro func name
        .section .text.\name, "ax", %progbits
        routine \name
.endm

// A second global name for the routine being defined.
.macro func_alias name
        .global \name
        .type \name, %function
\name:
.endm

.macro endfunc name
        .size \name, . - \name
.endm

#endif
