/*
 * Checks the record of processor state that the stub leaves for the kernel.
 * check_cpu_and_record_state prints the entry mode, allocates a record, installs it as a
 * configuration table and only then tests the processor's memory model, so a refusal has to
 * withdraw and free what was installed. record_handover_cpu_state later fills the second half of
 * the same record. The tests load register values into the fake processor first, then compare the
 * record, the console text and the outstanding allocations.
 */
#include <string>
#include <vector>

#include "cpu_state.h"
#include "efi/guids.h"
#include "stub_test.h"

namespace {

using fake::service;

// The low five bits of a CPSR value hold the mode: 0x13 for SVC, 0x1A for hypervisor and 0x1F for
// system mode. The two control register values below differ only in bit 0, the MMU enable bit.
constexpr uint32_t svc_mode = 0x600001d3;
constexpr uint32_t hyp_mode = 0x600001da;
constexpr uint32_t system_mode = 0x600001df;
constexpr uint32_t mmu_on = 0x30c5187d;
constexpr uint32_t mmu_off = 0x30c5187c;
constexpr uint32_t lpae = 0x10201105;

class CpuState : public stub_test {
 protected:
  // The four values share one type and are assigned by position, so arguments in the wrong order
  // still compile and load the wrong registers.
  void set_processor(uint32_t cpsr, uint32_t sctlr, uint32_t hsctlr, uint32_t id_mmfr0) {
    firmware.processor() = {cpsr, sctlr, hsctlr, id_mmfr0};
  }
};

// In the rows that use this, sctlr and hsctlr always differ in the MMU bit, so reading the wrong
// register changes both the printed line and the recorded value.
struct mode_case {
  uint32_t cpsr;
  uint32_t sctlr;
  uint32_t hsctlr;
  const char* line;
  uint32_t recorded_control;
};

TEST_F(CpuState, ModeLineAndTheRecordedControlRegister) {
  const mode_case cases[] = {
      {hyp_mode, mmu_off, mmu_on, "EFI stub: Entering in HYP mode with MMU enabled\r\n", mmu_on},
      {hyp_mode, mmu_on, mmu_off, "EFI stub: Entering in HYP mode with MMU disabled\r\n", mmu_off},
      {svc_mode, mmu_off, mmu_on, "EFI stub: Entering in SVC mode with MMU disabled\r\n", mmu_off},
      {svc_mode, mmu_on, mmu_off, "EFI stub: Entering in SVC mode with MMU enabled\r\n", mmu_on},
      // Every mode but hypervisor mode counts as SVC and reads SCTLR.
      {system_mode, mmu_on, mmu_off, "EFI stub: Entering in SVC mode with MMU enabled\r\n", mmu_on},
      {0x10, mmu_off, mmu_on, "EFI stub: Entering in SVC mode with MMU disabled\r\n", mmu_off},
  };
  for (const mode_case& c : cases) {
    renew_firmware();
    set_processor(c.cpsr, c.sctlr, c.hsctlr, lpae);
    ASSERT_EQ(EFI_SUCCESS, stub::check_cpu_and_record_state()) << c.line;
    EXPECT_EQ(c.line, firmware.output_ascii());

    auto* record = static_cast<stub::cpu_state_record*>(firmware.table(CPU_STATE_GUID));
    ASSERT_NE(nullptr, record);
    // The global pointer and the configuration table must name the same record, or the hand-over
    // words would land where the kernel does not look.
    EXPECT_EQ(stub::cpu_state_record_pointer, record);
    EXPECT_EQ(c.cpsr, record->entry_cpsr);
    EXPECT_EQ(c.recorded_control, record->entry_sctlr) << c.line;
    EXPECT_EQ(0xA5A5A5A5u, record->handover_cpsr) << "the hand-over words keep what the pool held";
    EXPECT_EQ(0xA5A5A5A5u, record->handover_sctlr);
    const std::vector<fake::pool_block> pool = firmware.outstanding_pool();
    ASSERT_EQ(1u, pool.size());
    // Four 32-bit words: CPSR and control register at entry, then the same pair at hand-over.
    EXPECT_EQ(16u, pool[0].size);
    EXPECT_EQ(EfiLoaderData, pool[0].type);
  }
}

struct lpae_case {
  uint32_t id_mmfr0;
  bool passes;
};

// Only the lowest four bits count. 0xFFFFFFF5 passes because they hold 5, while 0x50 fails because
// they hold 0. Values of 8 and above fail too, so the test is a range and not just a minimum.
TEST_F(CpuState, OnlyAVmsaFieldOf5To7Passes) {
  const lpae_case cases[] = {
      {0x10201105, true}, {0x6, true},  {0x7, true},  {0xFFFFFFF5, true}, {0x10101104, false},
      {0xF, false},       {0x8, false}, {0x0, false}, {0x50, false},
  };
  for (const lpae_case& c : cases) {
    renew_firmware();
    set_processor(svc_mode, mmu_on, mmu_on, c.id_mmfr0);
    const EFI_STATUS status = stub::check_cpu_and_record_state();
    if (c.passes) {
      EXPECT_EQ(EFI_SUCCESS, status) << std::hex << c.id_mmfr0;
      EXPECT_NE(nullptr, firmware.table(CPU_STATE_GUID));
      continue;
    }
    EXPECT_EQ(EFI_UNSUPPORTED, status) << std::hex << c.id_mmfr0;
    EXPECT_EQ(nullptr, firmware.table(CPU_STATE_GUID));
    EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
    EXPECT_EQ(
        "EFI stub: Entering in SVC mode with MMU enabled\r\n"
        "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n",
        firmware.output_ascii());
    // Installed before the test, withdrawn after it.
    const std::vector<fake::call> installs = firmware.calls_of(service::InstallConfigurationTable);
    // Installing a null table pointer under the same GUID removes the entry, so a withdrawal shows
    // up as a second install call whose first recorded argument is 0.
    ASSERT_EQ(2u, installs.size());
    EXPECT_NE(0u, installs[0].arguments[0]);
    EXPECT_EQ(0u, installs[1].arguments[0]);
  }
}

struct check_failure {
  service which;
  unsigned nth;
  EFI_STATUS injected;
  uint32_t id_mmfr0;
  EFI_STATUS expected;
  const char* error_line;
};

// In each row the mode line is printed before the failure, and the result is the status of the
// failed step. The last row needs a memory model value of 4, because the second install call
// happens only when the processor is refused.
TEST_F(CpuState, FailuresLeaveNothingAllocatedOrInstalled) {
  const check_failure cases[] = {
      {service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, lpae, EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: allocate_pool() failed\r\n"},
      {service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES, lpae, EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: install_configuration_table() failed\r\n"},
      // A refused withdrawal changes nothing of the answer.
      {service::InstallConfigurationTable, 2, EFI_DEVICE_ERROR, 0x4, EFI_UNSUPPORTED,
       "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n"},
  };
  for (const check_failure& c : cases) {
    renew_firmware();
    set_processor(svc_mode, mmu_off, mmu_on, c.id_mmfr0);
    firmware.fail_call(c.which, c.nth, c.injected);
    EXPECT_EQ(c.expected, stub::check_cpu_and_record_state()) << c.error_line;
    EXPECT_EQ(std::string("EFI stub: Entering in SVC mode with MMU disabled\r\n") + c.error_line,
              firmware.output_ascii());
    EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
    // Only the row with the refused withdrawal has nth equal to 2. The record is freed there all
    // the same, which the fake reports as one problem.
    if (c.nth == 2) {
      // The table the firmware kept points at the freed record.
      EXPECT_EQ(1u, firmware.take_problems().size());
    } else {
      EXPECT_EQ(nullptr, firmware.table(CPU_STATE_GUID));
    }
  }
}

TEST_F(CpuState, TheHandOverAddsTheStateOfThatMomentWithoutAFirmwareCall) {
  for (const bool hypervisor : {false, true}) {
    renew_firmware();
    set_processor(hypervisor ? hyp_mode : svc_mode, mmu_off, mmu_off, lpae);
    ASSERT_EQ(EFI_SUCCESS, stub::check_cpu_and_record_state());
    // Boot services are gone by the time of the hand-over, so the call count taken here must not
    // change afterwards.
    const size_t calls = firmware.calls().size();

    // After ExitBootServices and the virtual map: other masks, MMU on.
    const uint32_t later_cpsr = (hypervisor ? hyp_mode : svc_mode) & ~0xC0u;
    // The control register that does not belong to the mode gets a value with the MMU bit clear,
    // so picking the wrong one shows. Clearing 0xC0 lifts the two interrupt masks and turns
    // 0x600001d3 into 0x60000113, which tells the hand-over CPSR from the entry one.
    set_processor(later_cpsr, hypervisor ? 0x00c50078 : mmu_on, hypervisor ? mmu_on : 0x00c50078, lpae);
    stub::record_handover_cpu_state();

    auto* record = static_cast<stub::cpu_state_record*>(firmware.table(CPU_STATE_GUID));
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(hypervisor ? hyp_mode : svc_mode, record->entry_cpsr);
    EXPECT_EQ(mmu_off, record->entry_sctlr);
    EXPECT_EQ(later_cpsr, record->handover_cpsr);
    EXPECT_EQ(mmu_on, record->handover_sctlr) << "HSCTLR in hypervisor mode, else SCTLR";
    EXPECT_EQ(calls, firmware.calls().size());
  }
}

// Whichever call fails, the record is gone, or installed when the check passed.
TEST_F(CpuState, EveryFailingCallLeavesTheRecordOnlyWhenInstalled) {
  // An undisturbed run comes first to learn how often each service is called; those counts then
  // bound the injected failures for both register values.
  ASSERT_EQ(EFI_SUCCESS, stub::check_cpu_and_record_state());
  std::vector<unsigned> counts;
  for (unsigned s = 0; s < fake::service_count; ++s) counts.push_back(firmware.call_count(static_cast<service>(s)));
  for (const uint32_t id_mmfr0 : {lpae, 0x3u}) {
    for (unsigned s = 0; s < fake::service_count; ++s) {
      const service which = static_cast<service>(s);
      for (unsigned nth = 1; nth <= counts[s]; ++nth) {
        renew_firmware();
        firmware.processor().id_mmfr0 = id_mmfr0;
        firmware.fail_call(which, nth, EFI_DEVICE_ERROR);
        const EFI_STATUS status = stub::check_cpu_and_record_state();
        const std::string what = std::string(fake::service_name(which)) + " " + std::to_string(nth);
        // Either result is accepted here. What must hold is the link to the record: success means
        // a single pool block that is also the installed table, and an error means nothing is left
        // allocated.
        if (status == EFI_SUCCESS) {
          EXPECT_EQ(1u, firmware.outstanding_pool().size()) << what;
          EXPECT_EQ(firmware.outstanding_pool()[0].address, firmware.table(CPU_STATE_GUID)) << what;
        } else {
          EXPECT_TRUE(firmware.nothing_allocated()) << what;
        }
        firmware.take_problems();  // a refused withdrawal leaves the table behind its freed record
      }
    }
  }
}

}  // namespace
