// The two semihosting requests the test kernel makes (SVC 0x123456 in ARM
// state). The debugger or emulator must have semihosting enabled.
#pragma once

#include <stdint.h>

// SYS_WRITE0: writes a NUL-terminated text to the debugger's console.
void semihosting_write0(const char* text);

// SYS_EXIT_EXTENDED with ADP_Stopped_ApplicationExit: the emulator exits
// with `status`.
[[noreturn]] void semihosting_exit(uint32_t status);
