// Hypervisor-mode and identity registers of the coprocessor 15 interface,
// by their architectural names: `read_cp15 r0, HSCTLR`, `write_cp15 r0, HVBAR`.
#pragma once

#ifdef __ASSEMBLER__
// Each name holds the five operands that mrc and mcr take after the register. read_cp15(r0,
// HSCTLR) pastes _REG to the name, and the result expands to "p15, 4, c1, c0, 0", whose commas
// fill cp to opc2 of read_cp15_reg. Pasting keeps the bare name from being expanded first.
#define MIDR_REG     p15, 0, c0, c0, 0
#define MPIDR_REG    p15, 0, c0, c0, 5
#define ID_PFR1_REG  p15, 0, c0, c1, 1
#define SCTLR_REG    p15, 0, c1, c0, 0
#define VPIDR_REG    p15, 4, c0, c0, 0
#define VMPIDR_REG   p15, 4, c0, c0, 5
#define HSCTLR_REG   p15, 4, c1, c0, 0
#define HCR_REG      p15, 4, c1, c1, 0
#define HDCR_REG     p15, 4, c1, c1, 1
#define HCPTR_REG    p15, 4, c1, c1, 2
#define HSTR_REG     p15, 4, c1, c1, 3
#define HVBAR_REG    p15, 4, c12, c0, 0
#define ICC_HSRE_REG p15, 4, c12, c9, 5
#define ICH_HCR_REG  p15, 4, c12, c11, 0

.macro read_cp15_reg reg, cp, opc1, crn, crm, opc2
        mrc     \cp, \opc1, \reg, \crn, \crm, \opc2
.endm
.macro write_cp15_reg reg, cp, opc1, crn, crm, opc2
        mcr     \cp, \opc1, \reg, \crn, \crm, \opc2
.endm
#define read_cp15(reg, name) read_cp15_reg reg, name##_REG
#define write_cp15(reg, name) write_cp15_reg reg, name##_REG
#endif
