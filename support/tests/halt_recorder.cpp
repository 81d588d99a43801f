// Binds the fatal-error seams of the run-time routines for unit tests, and
// calls the division entry points with their register conventions.
#include <cstdio>
#include <cstdlib>

#include "renamed.h"

// Nothing here resets the count; a test that provokes reports does so itself.
int division_by_zero_reports = 0;

// Returns to the division, which lets a test see the quotient of 0 that follows a report.
extern "C" void report_division_by_zero(void) { ++division_by_zero_reports; }
// Ends the test program, unlike the division report.
extern "C" void report_buffer_overflow(const char*) { std::abort(); }
extern "C" [[noreturn]] void halt_with_message(const char* message) {
  std::fprintf(stderr, "halt: %s\n", message);
  std::abort();
}

// The operands go in r0 and r1, and the quotient and remainder come back in the same two, hence
// "+r". The clobbers name the other core registers a call may change, and "memory" covers the
// report count. The prefix is spelled out because macros do not expand inside a string.
div32_result call_uidivmod(uint32_t n, uint32_t d) {
  register uint32_t r0 asm("r0") = n;
  register uint32_t r1 asm("r1") = d;
  asm volatile("bl quarn___aeabi_uidivmod" : "+r"(r0), "+r"(r1) : : "r2", "r3", "r12", "lr", "cc", "memory");
  return {r0, r1};
}

// The remainder is handed on as its bits: -1 becomes 0xffffffff.
div32_result call_idivmod(int32_t n, int32_t d) {
  register int32_t r0 asm("r0") = n;
  register int32_t r1 asm("r1") = d;
  asm volatile("bl quarn___aeabi_idivmod" : "+r"(r0), "+r"(r1) : : "r2", "r3", "r12", "lr", "cc", "memory");
  return {static_cast<uint32_t>(r0), static_cast<uint32_t>(r1)};
}

// r1 carries no result, but stays an output so that the compiler does not take it to hold d after
// the call.
uint32_t call_uidiv(uint32_t n, uint32_t d) {
  register uint32_t r0 asm("r0") = n;
  register uint32_t r1 asm("r1") = d;
  asm volatile("bl quarn___aeabi_uidiv" : "+r"(r0), "+r"(r1) : : "r2", "r3", "r12", "lr", "cc", "memory");
  return r0;
}

int32_t call_idiv(int32_t n, int32_t d) {
  register int32_t r0 asm("r0") = n;
  register int32_t r1 asm("r1") = d;
  asm volatile("bl quarn___aeabi_idiv" : "+r"(r0), "+r"(r1) : : "r2", "r3", "r12", "lr", "cc", "memory");
  return r0;
}

namespace {

// Each 64-bit value takes a register pair, low word first: 1 << 40 travels as 0 and 0x100. The
// quotient returns in r0 and r1 and the remainder in r2 and r3, so these last two are outputs
// here, not clobbers.
inline div64_result call64(uint64_t n, uint64_t d, bool is_signed) {
  register uint32_t r0 asm("r0") = static_cast<uint32_t>(n);
  register uint32_t r1 asm("r1") = static_cast<uint32_t>(n >> 32);
  register uint32_t r2 asm("r2") = static_cast<uint32_t>(d);
  register uint32_t r3 asm("r3") = static_cast<uint32_t>(d >> 32);
  if (is_signed)
    asm volatile("bl quarn___aeabi_ldivmod" : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3) : : "r12", "lr", "cc", "memory");
  else
    asm volatile("bl quarn___aeabi_uldivmod" : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3) : : "r12", "lr", "cc", "memory");
  // The high words are widened before the shift, as shifting a 32-bit value by 32 is undefined.
  return {r0 | static_cast<uint64_t>(r1) << 32, r2 | static_cast<uint64_t>(r3) << 32};
}
}  // namespace

div64_result call_uldivmod(uint64_t n, uint64_t d) { return call64(n, d, false); }
div64_result call_ldivmod(int64_t n, int64_t d) {
  return call64(static_cast<uint64_t>(n), static_cast<uint64_t>(d), true);
}
