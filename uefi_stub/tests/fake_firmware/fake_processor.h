// The processor under the fake firmware: the values the stub's register
// reads give (processor_registers.h). The tests run in user mode under
// qemu-arm, where the CP15 control and ID registers cannot be read.
#pragma once

#include <cstdint>

namespace fake {

class firmware;

struct processor_registers {
  // Supervisor mode with IRQ and FIQ masked; MMU and caches on; a Cortex-A15,
  // whose VMSA field says LPAE.
  uint32_t cpsr = 0x600001d3;
  uint32_t sctlr = 0x30c5187d;
  uint32_t hsctlr = 0x30c5187d;
  uint32_t id_mmfr0 = 0x10201105;
};

// One exists with each firmware, and the stub's reads go to it. Reading
// HSCTLR outside hypervisor mode, which is undefined on the processor, is a
// problem of the firmware.
class processor_model {
 public:
  explicit processor_model(firmware& owner);
  ~processor_model();
  processor_model(const processor_model&) = delete;
  processor_model& operator=(const processor_model&) = delete;

  processor_registers registers;

 private:
  friend struct processor_reads;
  firmware* owner_;
};

}  // namespace fake
