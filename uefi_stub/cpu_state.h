// The processor state the kernel is told about, and the refusal of a
// processor without the Large Physical Address Extension.
#pragma once

#include "efi/base_types.h"

namespace stub {

// Installed as a configuration table under CPU_STATE_GUID, in EfiLoaderData
// pool. The hand-over words hold whatever the pool held until the hand-over
// writes them.
struct cpu_state_record {
  uint32_t entry_cpsr;
  uint32_t entry_sctlr;  // HSCTLR in hypervisor mode, else SCTLR
  uint32_t handover_cpsr;
  uint32_t handover_sctlr;  // HSCTLR in hypervisor mode, else SCTLR
};
static_assert(offsetof(cpu_state_record, entry_cpsr) == 0);
static_assert(offsetof(cpu_state_record, entry_sctlr) == 4);
static_assert(offsetof(cpu_state_record, handover_cpsr) == 8);
static_assert(offsetof(cpu_state_record, handover_sctlr) == 12);
static_assert(sizeof(cpu_state_record) == 16);

// The installed record, found again at the hand-over; null at load.
extern cpu_state_record* cpu_state_record_pointer;

// Reports the mode and the MMU state, records them in a new installed
// cpu_state_record and refuses a processor without LPAE. EFI_SUCCESS, the
// status of a failed AllocatePool or InstallConfigurationTable, or
// EFI_UNSUPPORTED without LPAE; on failure nothing stays allocated or
// installed, and the message has been printed.
EFI_STATUS check_cpu_and_record_state();

// Adds the state just before the call into the decompressor to the record.
// Makes no firmware call: it runs after ExitBootServices, once
// check_cpu_and_record_state has succeeded.
void record_handover_cpu_state();

}  // namespace stub
