// The ARMv7-A registers that the stub reads, as records with named fields.
//
// The reads are a seam: the image reads the real registers
// (processor_registers.cpp); the unit tests, which run in user mode where
// CP15 control and ID registers cannot be read, bind them to a fake processor.
#pragma once

#include "efi/base_types.h"

namespace stub {

// CPSR, the current program status.
struct program_status {
  static constexpr uint32_t mode_mask = 0x1f;
  static constexpr uint32_t hypervisor_mode = 0x1a;

  uint32_t value;

  constexpr uint32_t mode() const { return value & mode_mask; }
  constexpr bool in_hypervisor_mode() const { return mode() == hypervisor_mode; }
};

// SCTLR or HSCTLR: the same M bit enables the MMU of its own mode.
struct system_control {
  uint32_t value;

  constexpr bool m() const { return value & 1; }
};

// ID_MMFR0, memory model feature register 0.
struct memory_model_features {
  uint32_t value;

  // Bits 3:0, read as a signed 4-bit number: 8 to 15 count as -8 to -1.
  constexpr int32_t vmsa() const { return static_cast<int32_t>(value << 28) >> 28; }
  // A VMSA field of 5 or more is VMSAv7 with the Large Physical Address Extension.
  constexpr bool has_lpae() const { return vmsa() >= 5; }
};

static_assert(memory_model_features{0x10201105}.has_lpae(), "Cortex-A15");
static_assert(!memory_model_features{0x10101104}.has_lpae(), "VMSAv7 without LPAE");
static_assert(memory_model_features{0xF}.vmsa() == -1 && memory_model_features{0x8}.vmsa() == -8);

program_status read_cpsr();
system_control read_sctlr();
// Readable in hypervisor mode only.
system_control read_hsctlr();
memory_model_features read_id_mmfr0();

// HSCTLR in hypervisor mode, SCTLR in every other: the control register of
// the mode the stub runs in.
inline system_control read_control_of_mode(program_status status) {
  return status.in_hypervisor_mode() ? read_hsctlr() : read_sctlr();
}

}  // namespace stub
