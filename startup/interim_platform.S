// Interim forms of the cache and MMU steps, as they behave on a processor
// that no specific row of the cache table names: no cache or MMU handling.
// The processor-dispatched cache routines replace them.

#include "asm_macros.h"

        .syntax unified
        .arm
        .arch   armv4

func start_caches
        mov     pc, lr
endfunc start_caches

func stop_caches
        mov     pc, lr
endfunc stop_caches

func clean_caches_range
        mov     pc, lr
endfunc clean_caches_range
