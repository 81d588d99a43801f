// The coprocessor registers the test kernel reads, named once, and the macros
// that read them: `read_cp15 r0, SCTLR`, `read_cp15_64 r0, r1, CNTPCT`.
#pragma once

#ifdef __ASSEMBLER__

// 32-bit registers: coprocessor, opc1, CRn, CRm, opc2.
#define MIDR p15, 0, c0, c0, 0
#define SCTLR p15, 0, c1, c0, 0
#define ID_PFR1 p15, 0, c0, c1, 1
#define HSCTLR p15, 4, c1, c0, 0
#define HVBAR p15, 4, c12, c0, 0

// 64-bit registers: coprocessor, opc1, CRm.
#define CNTPCT p15, 0, c14

.macro read_cp15 reg, coproc, opc1, crn, crm, opc2
        mrc     \coproc, \opc1, \reg, \crn, \crm, \opc2
.endm

.macro read_cp15_64 low, high, coproc, opc1, crm
        mrrc    \coproc, \opc1, \low, \high, \crm
.endm

#endif

// Fields tested on the values read.
#define CPSR_MODE_MASK 0x1f
#define CPSR_MODE_HYP 0x1a
#define CPSR_I_F 0xc0
#define MIDR_ARCHITECTURE_MASK 0x000f0000
#define MIDR_ARCHITECTURE_CPUID 0x000f0000
#define ID_PFR1_GENERIC_TIMER_MASK 0x000f0000
