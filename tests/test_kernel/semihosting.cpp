/*
 * Passes requests to the debugger or emulator through a supervisor call, with the operation in r0
 * and its argument in r1.
 */
#include "semihosting.h"

namespace {

constexpr uint32_t SYS_WRITE0 = 0x04;
constexpr uint32_t SYS_EXIT_EXTENDED = 0x20;
constexpr uint32_t ADP_STOPPED_APPLICATION_EXIT = 0x20026;

uint32_t semihosting_call(uint32_t operation, const void* argument) {
  register uint32_t r0 asm("r0") = operation;
  register const void* r1 asm("r1") = argument;
  // The memory clobber makes the compiler store the argument block before the call reads it.
  asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

}  // namespace

void semihosting_write0(const char* text) { semihosting_call(SYS_WRITE0, text); }

void semihosting_exit(uint32_t status) {
  const uint32_t block[2] = {ADP_STOPPED_APPLICATION_EXIT, status};
  semihosting_call(SYS_EXIT_EXTENDED, block);
  // Keeps the noreturn promise should the call come back.
  for (;;) {
  }
}
