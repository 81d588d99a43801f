// Never run: the halts that the run-time routines call, for the link checks.
#include "fatal.h"

extern "C" {
void report_division_by_zero(void) { halt_with_message("Attempting division by 0!"); }
void report_buffer_overflow(const char*) { halt_with_message("detected buffer overflow"); }
[[noreturn]] void halt_with_message(const char*) {
  for (;;) {
  }
}
}
