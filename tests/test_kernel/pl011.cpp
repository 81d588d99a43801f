/*
 * Sends text by polling: each byte waits for room in the transmit FIFO, with no interrupts
 * involved.
 */
#include "pl011.h"

namespace {

constexpr uint32_t UARTDR = 0x00;
constexpr uint32_t UARTFR = 0x18;
constexpr uint32_t UARTFR_TXFF = 1u << 5;  // transmit FIFO full

volatile uint32_t* uart_register(uint32_t base, uint32_t offset) {
  return reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(base + offset));
}

}  // namespace

void pl011_write(uint32_t base, const char* text) {
  for (; *text; ++text) {
    // Waits without a time limit, since a byte written to a full FIFO would be lost.
    while (*uart_register(base, UARTFR) & UARTFR_TXFF) {
    }
    *uart_register(base, UARTDR) = static_cast<uint8_t>(*text);
  }
}
