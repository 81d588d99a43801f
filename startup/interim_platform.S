// Interim forms of the processor-specific start-up steps, as they behave on a
// processor that no specific row of the cache table names: no cache or MMU
// handling, and the RAM-start guess kept. The processor-dispatched cache
// routines and the device-tree check replace them.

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

// In: r0 = RAM-start guess, r1 = tag list or tree. Out: r0 = the guess.
func validate_ram_start
        mov     pc, lr
endfunc validate_ram_start
