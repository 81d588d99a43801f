// The main sequence: its steps in order, the graphics step, the initrd's
// limits, the runtime-services decision, the memory-reservation list and
// what a failed boot gives back.
#include "boot_sequence.h"

#include <cstring>

#include "efi/guids.h"
#include "options.h"
#include "pe_entry.h"
#include "road_test.h"

namespace {

using fake::operator==;
using fake::service;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint32_t kernel_destination = 0x80008000;

class BootSequence : public road_test {
 protected:
  road_outcome run_sequence(char* line = empty_line) {
    return run([&] {
      return stub::stub_prepare_and_boot(firmware.image_handle(), &firmware.loaded_image(), kernel_destination, line);
    });
  }
  // A firmware with one graphics output.
  void add_graphics_output() { firmware.add_protocol(firmware.add_handle(), EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop_); }

  static char empty_line[1];

 private:
  int gop_ = 0;  // stands for the protocol: the fakes never look inside
};

char BootSequence::empty_line[1] = "";

TEST_F(BootSequence, StepsRunInOrderAndBootTheKernel) {
  add_graphics_output();
  const road_outcome outcome = run_sequence();
  ASSERT_TRUE(outcome.entry) << firmware.output_ascii();
  const std::vector<std::string> order = road.names();
  ASSERT_GE(order.size(), 7u);
  EXPECT_THAT(std::vector<std::string>(order.begin(), order.begin() + 7),
              ElementsAre("check_cpu_and_record_state", "display_info_alloc", "select_and_describe_display",
                          "install_tpm_event_log_table", "acquire_initrd", "install_rng_seed_table",
                          "query_secure_boot_state"));
  // The size that the probe of the graphics step reported: one handle.
  const void* record = firmware.table(DISPLAY_INFO_GUID);
  ASSERT_NE(nullptr, record) << "a described display stays for the kernel";
  EXPECT_THAT(called("select_and_describe_display").arguments,
              ElementsAre(reinterpret_cast<uintptr_t>(record), 1, sizeof(EFI_HANDLE)));
  EXPECT_THAT(called("acquire_initrd").arguments,
              ElementsAre(reinterpret_cast<uintptr_t>(&firmware.loaded_image()), 0xFFFFFFFF, 0xA0000000, 0));

  const auto* head = static_cast<const uint8_t*>(firmware.table(MEMRESERVE_LIST_GUID));
  ASSERT_NE(nullptr, head);
  EXPECT_EQ(std::string(16, '\0'), std::string(reinterpret_cast<const char*>(head), 16));
  // The list head is installed before the device-tree step starts.
  const size_t tree_step = called("query_secure_boot_state").firmware_calls_before;
  bool installed_before = false;
  for (size_t i = 0; i < tree_step; ++i) {
    const fake::call& c = firmware.calls()[i];
    installed_before |= c.which == service::InstallConfigurationTable && c.guid == MEMRESERVE_LIST_GUID;
  }
  EXPECT_TRUE(installed_before);
}

TEST_F(BootSequence, WithoutGraphicsOutputsTheGraphicsStepIsSilent) {
  const road_outcome outcome = run_sequence();
  ASSERT_TRUE(outcome.entry);
  EXPECT_EQ(1u, firmware.call_count(service::LocateHandle));
  EXPECT_EQ(nullptr, road.find("display_info_alloc"));
  EXPECT_EQ(nullptr, firmware.table(DISPLAY_INFO_GUID));
  for (const std::string& line : messages()) EXPECT_EQ(std::string::npos, line.find("ERROR")) << line;
}

struct graphics_case {
  std::optional<EFI_STATUS> probe;  // injected into the LocateHandle probe
  bool alloc_fails;
  EFI_STATUS describe;
  bool table_stays;
  bool described;
  const char* what;
};

TEST_F(BootSequence, GraphicsTroubleNeverEndsTheBoot) {
  const graphics_case cases[] = {
      {std::nullopt, false, EFI_SUCCESS, true, true, "described"},
      {std::nullopt, true, EFI_SUCCESS, false, false, "no record: the rest of the step is skipped"},
      {std::nullopt, false, EFI_NOT_FOUND, false, true, "no usable output: the record is withdrawn and freed"},
      {EFI_SUCCESS, false, EFI_SUCCESS, false, false, "only EFI_BUFFER_TOO_SMALL goes on"},
      {EFI_DEVICE_ERROR, false, EFI_SUCCESS, false, false, "a failing probe skips the step"},
  };
  for (const graphics_case& c : cases) {
    renew_road();
    add_graphics_output();
    if (c.probe) firmware.fail_call(service::LocateHandle, 1, *c.probe);
    road.display_alloc_fails = c.alloc_fails;
    road.display_status = c.describe;
    const road_outcome outcome = run_sequence();
    ASSERT_TRUE(outcome.entry) << c.what;
    EXPECT_EQ(c.table_stays, firmware.table(DISPLAY_INFO_GUID) != nullptr) << c.what;
    EXPECT_EQ(c.described, road.find("select_and_describe_display") != nullptr) << c.what;
    if (!c.table_stays) {
      for (const fake::pool_block& b : firmware.outstanding_pool()) EXPECT_NE(64u, b.size) << c.what;
    }
  }
}

TEST_F(BootSequence, InitrdLimits) {
  const struct {
    uint32_t kernel_destination;
    uint32_t hard_limit;
  } cases[] = {
      {0x80008000, 0xA0000000},
      {0x9FE08000, 0xBFC00000},  // 4 MiB blocks
      {0x00008000, 0x20000000},
      {0xDFC08000, 0xFFC00000},
      // A kernel in the top 512 MiB may have its initrd anywhere below 4 GiB.
      {0xE0208000, 0xFFFFFFFF},
      {0xFFE08000, 0xFFFFFFFF},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.hard_limit, stub::initrd_hard_limit(c.kernel_destination)) << std::hex << c.kernel_destination;
}

TEST_F(BootSequence, RuntimePropertiesOnlyEverSwitchTheVirtualMapOff) {
  const struct {
    bool table;
    uint32_t supported;
    uint8_t keep_before;
    uint8_t keep_after;
  } cases[] = {
      {false, 0, 0, 0},       // no table: every service
      {true, 0x3F7F, 0, 1},   // no SetVirtualAddressMap
      {true, 0x4080, 0, 0},   // undefined bits are masked off
      {true, 0x0080, 0, 0},
      {true, 0x3FFF, 1, 1},   // "efi=novamap" stays in force
      {true, 0x0000, 0, 1},
  };
  for (const auto& c : cases) {
    renew_road();
    EFI_RT_PROPERTIES_TABLE properties{1, sizeof(EFI_RT_PROPERTIES_TABLE), c.supported};
    if (c.table) firmware.install_table(EFI_RT_PROPERTIES_TABLE_GUID, &properties);
    stub::keep_physical_mapping = c.keep_before;
    const road_outcome outcome = run_sequence();
    ASSERT_TRUE(outcome.entry) << std::hex << c.supported;
    EXPECT_EQ(c.keep_after, stub::keep_physical_mapping) << std::hex << c.supported;
    EXPECT_EQ(c.keep_after ? 0u : 1u, firmware.call_count(service::SetVirtualAddressMap)) << std::hex << c.supported;
  }
}

// Nothing before the list head allocates from the pool in this sequence, so
// its allocation and its table are the first of their kind.
TEST_F(BootSequence, MemoryReservationListFailuresDoNotEndTheBoot) {
  const struct {
    service which;
    const char* message;
  } cases[] = {
      {service::AllocatePool, "EFI stub: ERROR: Failed to allocate memreserve entry!"},
      {service::InstallConfigurationTable, "EFI stub: ERROR: Failed to install memreserve config table!"},
  };
  for (const auto& c : cases) {
    renew_road();
    firmware.fail_call(c.which, 1, EFI_OUT_OF_RESOURCES);
    const road_outcome outcome = run_sequence();
    ASSERT_TRUE(outcome.entry) << c.message;
    EXPECT_EQ(c.message, messages().at(0));
    EXPECT_EQ(nullptr, firmware.table(MEMRESERVE_LIST_GUID));
    for (const fake::pool_block& b : firmware.outstanding_pool()) EXPECT_NE(16u, b.size) << c.message;
  }
}

TEST_F(BootSequence, AFailedTreeStepWithdrawsTheDisplayAndGivesTheKernelRegionBack) {
  add_graphics_output();
  road.load_files_status = EFI_NOT_FOUND;  // a "dtb=" file that is not there
  const road_outcome outcome = run_entry();
  EXPECT_EQ(EFI_LOAD_ERROR, outcome.status);
  EXPECT_EQ(nullptr, firmware.table(DISPLAY_INFO_GUID));
  EXPECT_THAT(firmware.outstanding_pages(), IsEmpty()) << firmware.allocation_report();
  // The command line and the list head stay, with the list's table.
  std::vector<uint64_t> pool;
  for (const fake::pool_block& b : firmware.outstanding_pool()) pool.push_back(b.size);
  EXPECT_THAT(pool, ::testing::UnorderedElementsAre(1, 16));
  EXPECT_NE(nullptr, firmware.table(MEMRESERVE_LIST_GUID));
}

}  // namespace
