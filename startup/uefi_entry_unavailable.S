// The PE entry point until the UEFI boot stub is part of the image: the
// firmware gets EFI_UNSUPPORTED back and boots something else.

#include "asm_macros.h"

        .syntax unified
        .arm
        .arch   armv7-a

// uefi_image_entry
// In:       r0 = image handle, r1 = system table
// Out:      r0 = EFI_UNSUPPORTED
func uefi_image_entry
        ldr     r0, =0x80000003
        bx      lr
        .ltorg
endfunc uefi_image_entry
