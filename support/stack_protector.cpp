// The stack-protector symbols that libfdt's objects refer to. The guard is
// read-only: it is read before BSS is cleared and before the global offset
// table is rebased, so it cannot live in writable memory.
#include <stdint.h>

#include "fatal.h"

extern "C" {

extern const uintptr_t __stack_chk_guard;
const uintptr_t __stack_chk_guard = 0x5e7c0a4b;

[[noreturn]] void __stack_chk_fail(void) { halt_with_message("stack protector check failed"); }

}  // extern "C"
