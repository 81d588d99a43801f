// The real registers, for the image: ARMv7-A, read in the mode the firmware
// runs the stub in. Each read is volatile, so that a second read (at the
// hand-over) is never taken from the first.
#include "processor_registers.h"

namespace stub {

program_status read_cpsr() {
  uint32_t value;
  asm volatile("mrs %0, cpsr" : "=r"(value));
  return {value};
}

system_control read_sctlr() {
  uint32_t value;
  asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(value));  // SCTLR
  return {value};
}

system_control read_hsctlr() {
  uint32_t value;
  asm volatile("mrc p15, 4, %0, c1, c0, 0" : "=r"(value));  // HSCTLR
  return {value};
}

memory_model_features read_id_mmfr0() {
  uint32_t value;
  asm volatile("mrc p15, 0, %0, c0, c1, 4" : "=r"(value));  // ID_MMFR0
  return {value};
}

}  // namespace stub
