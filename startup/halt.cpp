// The start-up's fatal end and its character output. No output device is
// configured for the start-up, so every character is handed over and dropped.
#include "fatal.h"
#include "decompress.h"

namespace {

[[gnu::noinline]] void startup_putc(char c) {
  asm volatile("" : : "r"(c));  // the character output: accepts and drops
}

}  // namespace

extern "C" {

void startup_print(const char* text) {
  while (*text) startup_putc(*text++);
}

// Not inlined: the loop's label must exist once. A debugger that stops the
// halted processor finds the message's address in r0 (halt_loop names the
// loop for it); interrupts, caches and mode stay as they were.
[[noreturn, gnu::noinline]] void halt_with_message(const char* message) {
  startup_print("\n\n");
  startup_print(message);
  startup_print("\n\n -- System halted");
  register const char* r0 asm("r0") = message;
  asm volatile("halt_loop: b halt_loop" : : "r"(r0));
  __builtin_unreachable();
}

void report_division_by_zero(void) { halt_with_message("Attempting division by 0!"); }

void report_buffer_overflow(const char*) { halt_with_message("detected buffer overflow"); }

}  // extern "C"
