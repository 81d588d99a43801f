// Text output on an ARM PL011 UART that the boot loader has set up.
#pragma once

#include <stdint.h>

void pl011_write(uint32_t base, const char* text);
