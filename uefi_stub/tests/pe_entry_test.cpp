// The PE entry: the system-table check, the loaded image, the command line,
// the kernel placement, and what a failed boot leaves behind.
#include "pe_entry.h"

#include <libfdt.h>

#include "efi/guids.h"
#include "options.h"
#include "road_test.h"
#include "system_table.h"

namespace {

using fake::service;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint32_t kernel_region_pages = 0x2000;

class PeEntry : public road_test {
 protected:
  // The pool blocks still allocated, by size.
  std::vector<uint64_t> pool_sizes() const {
    std::vector<uint64_t> sizes;
    for (const fake::pool_block& b : firmware.outstanding_pool()) sizes.push_back(b.size);
    return sizes;
  }
};

TEST_F(PeEntry, ASystemTableWithAnotherSignatureIsRefusedBeforeAnything) {
  const uint64_t signatures[] = {0, EFI_SYSTEM_TABLE_SIGNATURE ^ (1ull << 63), 0x5453595320494248ull,
                                 0x56524553544f4f42ull /* the boot services' */};
  for (uint64_t signature : signatures) {
    renew_road();
    EFI_SYSTEM_TABLE* table = firmware.system_table();
    table->Hdr.Signature = signature;
    const road_outcome outcome = run_entry();
    EXPECT_EQ(EFI_INVALID_PARAMETER, outcome.status) << std::hex << signature;
    EXPECT_EQ(table, stub::system_table_pointer);
    EXPECT_THAT(firmware.calls(), IsEmpty()) << "no firmware call, not even the console";
    EXPECT_THAT(road.names(), IsEmpty());
  }
}

TEST_F(PeEntry, NoLoadedImageProtocol) {
  firmware.fail_call(service::HandleProtocol, 1, EFI_UNSUPPORTED);
  const road_outcome outcome = run_entry();
  EXPECT_EQ(EFI_UNSUPPORTED, outcome.status);
  EXPECT_THAT(messages(), ElementsAre("EFI stub: ERROR: Failed to get loaded image protocol"));
  EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
}

TEST_F(PeEntry, TheGuardSlotIsAimedBeforeTheFirstFirmwareCall) {
  run_entry();
  ASSERT_FALSE(road.calls.empty());
  EXPECT_EQ("aim_early_got_slots", road.calls[0].name);
  EXPECT_THAT(road.calls[0].arguments, ElementsAre(1));
  EXPECT_EQ(0u, road.calls[0].firmware_calls_before);
}

TEST_F(PeEntry, NoCommandLineCanBeMade) {
  firmware.fail_call(service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  const road_outcome outcome = run_entry();
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, outcome.status);
  EXPECT_THAT(messages(), ElementsAre("EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL"));
  EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
}

// An empty line is parsed after the built-in one; each parse works on a
// pool copy of its line, one byte for an empty one.
TEST_F(PeEntry, AnEmptyLineIsParsedAfterTheBuiltInLine) {
  const road_outcome outcome = run_entry();
  ASSERT_TRUE(outcome.entry) << firmware.output_ascii();
  std::vector<uint64_t> before_placement;
  const size_t placement = called("reserve_kernel_region").firmware_calls_before;
  for (size_t i = 0; i < placement; ++i)
    if (firmware.calls()[i].which == service::AllocatePool) before_placement.push_back(firmware.calls()[i].arguments[1]);
  EXPECT_THAT(before_placement, ElementsAre(1, 1, 1)) << "the line, the built-in line's copy, the line's copy";
  EXPECT_EQ("EFI stub: Booting Quarn Kernel...", messages().at(0));
}

struct parse_failure_case {
  const char16_t* options;  // null: no load options
  unsigned failing_pool;    // the nth AllocatePool
  unsigned pools_asked;
  const char* what;
};

TEST_F(PeEntry, AParseFailureFreesTheLineAndEndsTheBoot) {
  const parse_failure_case cases[] = {
      {nullptr, 2, 2, "the built-in line's parse fails: the empty line is not parsed"},
      {nullptr, 3, 3, "the empty line's parse fails"},
      {u"quiet efi=debug", 2, 2, "a given line's parse fails, before any of its options apply"},
  };
  for (const parse_failure_case& c : cases) {
    renew_road();
    if (c.options) firmware.set_load_options(c.options);
    firmware.fail_call(service::AllocatePool, c.failing_pool, EFI_OUT_OF_RESOURCES);
    const road_outcome outcome = run_entry();
    EXPECT_EQ(EFI_OUT_OF_RESOURCES, outcome.status) << c.what;
    EXPECT_THAT(messages(), ElementsAre("EFI stub: ERROR: Failed to parse options")) << c.what;
    EXPECT_EQ(c.pools_asked, firmware.call_count(service::AllocatePool)) << c.what;
    EXPECT_TRUE(firmware.nothing_allocated()) << c.what << "\n" << firmware.allocation_report();
    EXPECT_EQ(nullptr, road.find("reserve_kernel_region")) << c.what;
  }
}

TEST_F(PeEntry, QuietSilencesTheBootingMessage) {
  firmware.set_load_options(u"quiet");
  const road_outcome outcome = run_entry();
  ASSERT_TRUE(outcome.entry);
  EXPECT_THAT(messages(), IsEmpty()) << "every message of a good boot is below the warning level";
}

TEST_F(PeEntry, AFailedPlacementKeepsTheCommandLine) {
  firmware.set_load_options(u"console=ttyAMA0");
  road.reserve_status = EFI_NOT_FOUND;
  const road_outcome outcome = run_entry();
  EXPECT_EQ(EFI_NOT_FOUND, outcome.status);
  EXPECT_THAT(messages(), ElementsAre("EFI stub: Booting Quarn Kernel...", "EFI stub: ERROR: Failed to relocate kernel"));
  EXPECT_THAT(pool_sizes(), ElementsAre(16)) << "the line and its NUL";
  EXPECT_THAT(firmware.outstanding_pages(), IsEmpty());
  EXPECT_EQ(nullptr, road.find("check_cpu_and_record_state"));
}

TEST_F(PeEntry, AFailedSequenceGivesTheKernelRegionBack) {
  road.cpu_status = EFI_UNSUPPORTED;
  const road_outcome outcome = run_entry();
  EXPECT_EQ(EFI_UNSUPPORTED, outcome.status);
  EXPECT_THAT(firmware.outstanding_pages(), IsEmpty()) << firmware.allocation_report();
  EXPECT_THAT(pool_sizes(), ElementsAre(1)) << "only the command line stays";
  EXPECT_EQ(0u, firmware.call_count(service::LocateHandle)) << "nothing after the processor check runs";
  const std::vector<fake::call> frees = firmware.calls_of(service::FreePages);
  ASSERT_EQ(1u, frees.size()) << "image_bytes is 0: only the reservation is freed";
  EXPECT_THAT(frees[0].arguments, ElementsAre(road.kernel_base + 0x3000, kernel_region_pages));
}

TEST_F(PeEntry, ASuccessfulBootEntersTheDecompressorAndKeepsWhatItHandsOver) {
  firmware.set_load_options(u"console=ttyAMA0");
  const road_outcome outcome = run_entry();
  ASSERT_TRUE(outcome.entry) << firmware.output_ascii();
  const decompressor_entry& entry = *outcome.entry;
  EXPECT_EQ(road.kernel_base + 0x8000, entry.kernel_destination);

  const std::vector<fake::page_allocation> trees = pages_of(512);
  ASSERT_EQ(1u, trees.size());
  EXPECT_EQ(trees[0].start, entry.tree);
  EXPECT_EQ(fdt_totalsize(entry.tree_bytes.data()), entry.tree_size);
  EXPECT_LT(entry.tree_size, 0x200000u) << "the packed size, not the buffer's";
  EXPECT_EQ(1u, pages_of(kernel_region_pages).size()) << "the kernel region stays reserved";

  const std::vector<std::string> order = road.names();
  ASSERT_GE(order.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(order.end() - 3, order.end()),
              ElementsAre("record_handover_cpu_state", "aim_early_got_slots", "start_from_uefi_stub"));
  EXPECT_THAT(road.calls[order.size() - 2].arguments, ElementsAre(0)) << "the slot as linked, for the rebase";
  EXPECT_THAT(called("record_handover_cpu_state").arguments, ElementsAre(1, 1))
      << "after ExitBootServices and SetVirtualAddressMap";
  EXPECT_TRUE(firmware.boot_services_exited());
  EXPECT_EQ("EFI stub: Exiting boot services...", messages().back()) << "nothing is printed after the exit";
  EXPECT_NE(nullptr, firmware.table(EXIT_MEMORY_MAP_GUID));
  EXPECT_NE(nullptr, firmware.table(MEMRESERVE_LIST_GUID));
}

}  // namespace
