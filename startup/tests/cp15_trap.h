// Runs the cache and MMU routines as a Linux program: user mode cannot touch
// CP15, so every access raises SIGILL, which is caught here, recorded in a
// trace and answered from a small fake register file. Cache maintenance has
// no effect an emulator shows, so the trace is how the tests see what a
// routine asked of the processor.
//
// The CP15 barrier operations (DSB c7,c10,4 and ISB c7,c5,4) are the two
// exceptions: ARMv7 allows them in user mode, so they run and leave no
// trace.
//
// Loads from a registered range that is not mapped are emulated too
// (SIGSEGV): they read 0 and are recorded, which shows what the by-reading
// clean reads.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

struct cp15_register {
  uint8_t crn, crm, opc2;
};

// Named as in cp15.h.
inline constexpr cp15_register MIDR{0, 0, 0}, CTR{0, 0, 1}, ID_MMFR0{0, 1, 4}, ID_MMFR1{0, 1, 5},
    SCTLR{1, 0, 0}, TTBR0{2, 0, 0}, TTBCR{2, 0, 2}, DACR{3, 0, 0};
inline constexpr cp15_register PU_DATA_CACHEABLE{2, 0, 0}, PU_INSTR_CACHEABLE{2, 0, 1}, PU_BUFFERABLE{3, 0, 0},
    PU_DATA_ACCESS{5, 0, 0}, PU_INSTR_ACCESS{5, 0, 1}, PU_DATA_REGION7{6, 7, 0}, PU_INSTR_REGION7{6, 7, 1};
inline constexpr cp15_register INVALIDATE_CACHE{7, 0, 0}, ICIALLU{7, 5, 0}, BPIALL{7, 5, 6}, INVALIDATE_D{7, 6, 0},
    INVALIDATE_I_D{7, 7, 0}, CLEAN_INVALIDATE_D{7, 14, 0}, DCCIMVAC{7, 14, 1}, CLEAN_INVALIDATE_D_INDEX{7, 14, 2},
    TEST_CLEAN_INVALIDATE_D{7, 14, 3}, CLEAN_INVALIDATE_UNIFIED{7, 15, 0}, TLBIALL{8, 7, 0};

struct cp15_access {
  bool write;
  uint8_t opc1, crn, crm, opc2;
  uint32_t value;
  bool operator==(const cp15_access&) const = default;
};

std::ostream& operator<<(std::ostream& out, const cp15_access& access);

constexpr cp15_access read_of(cp15_register r, uint32_t value) { return {false, 0, r.crn, r.crm, r.opc2, value}; }
constexpr cp15_access write_of(cp15_register r, uint32_t value = 0) { return {true, 0, r.crn, r.crm, r.opc2, value}; }

// What the trapped reads return; writes of SCTLR and TTBCR change it.
struct fake_cp15 {
  uint32_t midr = 0;
  uint32_t ctr = 0;
  uint32_t id_mmfr0 = 0;
  uint32_t id_mmfr1 = 0;
  uint32_t sctlr = 0;
  uint32_t ttbcr = 0;
  // Test, clean and invalidate reads "dirty" (Z clear) this many times.
  int dirty_tests = 0;
};

extern fake_cp15 cp15;

// Installs the handlers (once) and empties the trace and the read record.
void reset_cp15_trap(const fake_cp15& state);
std::vector<cp15_access> cp15_trace();

// Loads from [begin, end) that fault are emulated and recorded.
void trace_reads_in(uintptr_t begin, uintptr_t end);
std::vector<uint32_t> traced_reads();
