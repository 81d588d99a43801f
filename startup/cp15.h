// The system-control coprocessor (CP15) registers and operations that the
// start-up uses, each encoded once, and the macros that access them:
//     read_cp15  r0, MIDR
//     write_cp15 r0, SCTLR
//     write_cp15 r0, ICIALLU, ne      (conditional form)
// A name expands to "coprocessor, opc1, CRn, CRm, opc2". An operation
// (cache, TLB or barrier) is a write; the value written is 0 unless the
// operation takes an address or an index.
#pragma once

#ifdef __ASSEMBLER__

// Identification.
#define MIDR            p15, 0, c0, c0, 0   // main ID
#define CTR             p15, 0, c0, c0, 1   // cache type; the MIDR again where there is none
#define ID_MMFR0        p15, 0, c0, c1, 4   // bits 3-0: VMSA support
#define ID_MMFR1        p15, 0, c0, c1, 5   // bits 19-16: whole-cache operations on L1 Harvard caches
#define MPIDR           p15, 0, c0, c0, 5   // multiprocessor affinity
#define ID_PFR1         p15, 0, c0, c1, 1   // bits 31-28: GIC system-register interface

// Hypervisor mode (Virtualization Extensions).
#define VPIDR           p15, 4, c0, c0, 0   // the MIDR that lower modes read
#define VMPIDR          p15, 4, c0, c0, 5   // the MPIDR that lower modes read
#define HSCTLR          p15, 4, c1, c0, 0   // hypervisor system control
#define HCR             p15, 4, c1, c1, 0   // hypervisor configuration
#define HDCR            p15, 4, c1, c1, 1   // hypervisor debug configuration
#define HCPTR           p15, 4, c1, c1, 2   // hypervisor coprocessor traps
#define HSTR            p15, 4, c1, c1, 3   // hypervisor system traps
#define HVBAR           p15, 4, c12, c0, 0  // hypervisor vector base
#define ICC_HSRE        p15, 4, c12, c9, 5  // GIC: hypervisor system-register enable
#define ICH_HCR         p15, 4, c12, c11, 0 // GIC: virtual CPU interface control

// Control and translation.
#define SCTLR           p15, 0, c1, c0, 0   // system control
#define TTBR0           p15, 0, c2, c0, 0   // translation table base (the only one of older MMUs)
#define TTBCR           p15, 0, c2, c0, 2   // translation table base control
#define DACR            p15, 0, c3, c0, 0   // domain access control

// Protection units (ARM740T: unified side only; ARM940T: both sides).
#define PU_DATA_CACHEABLE   p15, 0, c2, c0, 0   // one bit per region
#define PU_INSTR_CACHEABLE  p15, 0, c2, c0, 1
#define PU_BUFFERABLE       p15, 0, c3, c0, 0   // write buffer, one bit per region
#define PU_DATA_ACCESS      p15, 0, c5, c0, 0   // two permission bits per region
#define PU_INSTR_ACCESS     p15, 0, c5, c0, 1
#define PU_DATA_REGION7     p15, 0, c6, c7, 0   // base, size and enable of region 7
#define PU_INSTR_REGION7    p15, 0, c6, c7, 1

// Cache, branch-predictor and TLB maintenance; barriers.
#define INVALIDATE_CACHE          p15, 0, c7, c0, 0    // whole unified cache (ARM740T)
#define ICIALLU                   p15, 0, c7, c5, 0    // whole instruction cache
#define CP15ISB                   p15, 0, c7, c5, 4    // instruction barrier (prefetch flush)
#define BPIALL                    p15, 0, c7, c5, 6    // whole branch predictor
#define INVALIDATE_D              p15, 0, c7, c6, 0    // whole data cache
#define INVALIDATE_I_D            p15, 0, c7, c7, 0    // both caches
#define CP15DSB                   p15, 0, c7, c10, 4   // drain write buffer; DSB on ARMv6 and ARMv7
#define CLEAN_INVALIDATE_D        p15, 0, c7, c14, 0   // whole data cache
#define DCCIMVAC                  p15, 0, c7, c14, 1   // one data line by address, to the point of coherency
#define CLEAN_INVALIDATE_D_INDEX  p15, 0, c7, c14, 2   // one data entry by segment and index
#define TEST_CLEAN_INVALIDATE_D   p15, 0, c7, c14, 3   // read into the flags: Z once nothing is dirty
#define CLEAN_INVALIDATE_UNIFIED  p15, 0, c7, c15, 0   // whole unified cache (ARM11)
#define TLBIALL                   p15, 0, c8, c7, 0    // whole TLB

// SCTLR bits. On older processors bits 3-5 are the write buffer and the
// 32-bit program and data configuration; ARMv7 reads bits 3 and 4 as one and
// uses bit 5 to allow the CP15 barrier operations.
#define SCTLR_M         (1 << 0)    // MMU or protection unit
#define SCTLR_A         (1 << 1)    // alignment checking
#define SCTLR_C         (1 << 2)    // data (or unified) cache
#define SCTLR_W         (1 << 3)    // write buffer
#define SCTLR_P         (1 << 4)
#define SCTLR_D         (1 << 5)
#define SCTLR_CP15BEN   (1 << 5)
#define SCTLR_I         (1 << 12)   // instruction cache
#define SCTLR_RR        (1 << 14)   // round-robin cache replacement
#define SCTLR_U         (1 << 22)   // unaligned access (ARMv6)
#define SCTLR_TRE       (1 << 28)   // TEX remap (ARMv6 and ARMv7)
#define HSCTLR_TE       (1 << 30)   // exceptions to hypervisor mode in Thumb state

.macro read_cp15 reg, coproc, opc1, crn, crm, opc2, cond=
        mrc\cond \coproc, \opc1, \reg, \crn, \crm, \opc2
.endm

.macro write_cp15 reg, coproc, opc1, crn, crm, opc2, cond=
        mcr\cond \coproc, \opc1, \reg, \crn, \crm, \opc2
.endm

#endif
