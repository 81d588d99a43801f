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

[[noreturn]] void halt_with_message(const char* message) {
  startup_print("\n\n");
  startup_print(message);
  startup_print("\n\n -- System halted");
  for (;;) asm volatile("");
}

void report_division_by_zero(void) { halt_with_message("Attempting division by 0!"); }

void report_buffer_overflow(const char*) { halt_with_message("detected buffer overflow"); }

}  // extern "C"
