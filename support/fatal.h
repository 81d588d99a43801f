// Seams through which the run-time routines report a fatal error. The image
// binds them to the start-up's halt; unit tests bind them to recorders.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void report_division_by_zero(void);
void report_buffer_overflow(const char* routine);
[[noreturn]] void halt_with_message(const char* message);

#ifdef __cplusplus
}
#endif
