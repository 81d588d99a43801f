/*
 * Takes a snapshot of the processor's mode and control register on entry, publishes it to the
 * kernel as a configuration table, and turns away a processor without LPAE. The record's address
 * stays in a global, because the second snapshot is taken after boot services have ended, when the
 * record can only be reached through memory. The entry step must therefore have succeeded before
 * the hand-over step runs.
 */
#include "cpu_state.h"

#include "console.h"
#include "efi/guids.h"
#include "processor_registers.h"
#include "stub_data.h"
#include "system_table.h"

namespace stub {

STUB_DATA cpu_state_record* cpu_state_record_pointer = nullptr;

EFI_STATUS check_cpu_and_record_state() {
  EFI_BOOT_SERVICES* services = boot_services();
  const program_status status_register = read_cpsr();
  // The mode just read selects the control register, HSCTLR or SCTLR, so the CPSR has to be read
  // first.
  const system_control control = read_control_of_mode(status_register);
  log_printf(MSG_INFO "Entering in %s mode with MMU %sabled\n", status_register.in_hypervisor_mode() ? "HYP" : "SVC",
             control.m() ? "en" : "dis");

  EFI_STATUS status = services->AllocatePool(EfiLoaderData, sizeof(cpu_state_record),
                                             reinterpret_cast<void**>(&cpu_state_record_pointer));
  if (status != EFI_SUCCESS) {
    log_printf(MSG_ERROR "ERROR: allocate_pool() failed\n");
    return status;
  }
  cpu_state_record* record = cpu_state_record_pointer;
  record->entry_cpsr = status_register.value;
  record->entry_sctlr = control.value;

  status = services->InstallConfigurationTable(&CPU_STATE_GUID, record);
  if (status != EFI_SUCCESS) {
    log_printf(MSG_ERROR "ERROR: install_configuration_table() failed\n");
    services->FreePool(record);
    return status;
  }

  // Installed before the test, so that a refused processor always goes
  // through the withdrawal. The test reads ID_MMFR0 whatever the mode.
  if (read_id_mmfr0().has_lpae()) return EFI_SUCCESS;

  log_printf(MSG_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
  // Installing null under the GUID removes the entry. It comes before FreePool so that the
  // configuration table never points at freed memory.
  services->InstallConfigurationTable(&CPU_STATE_GUID, nullptr);
  services->FreePool(record);
  return EFI_UNSUPPORTED;
}

void record_handover_cpu_state() {
  const program_status status_register = read_cpsr();
  cpu_state_record_pointer->handover_cpsr = status_register.value;
  cpu_state_record_pointer->handover_sctlr = read_control_of_mode(status_register).value;
}

}  // namespace stub
