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

// The page count that tells the kernel's reservation from other page allocations: 0x2000 pages of
// 4 KiB are 32 MiB.
constexpr uint32_t kernel_region_pages = 0x2000;

// Faults and options are set before run_entry; afterwards firmware.calls() holds the firmware
// calls and road.calls the boot steps passed. A test of a good boot asserts outcome.entry before
// it reads on.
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
  // The second value differs from the right signature in its top bit only and the third in its
  // lowest bit only, so a check that compared just one 32-bit half would let one of them through.
  const uint64_t signatures[] = {0, EFI_SYSTEM_TABLE_SIGNATURE ^ (1ull << 63), 0x5453595320494248ull,
                                 0x56524553544f4f42ull /* the boot services' */};
  for (uint64_t signature : signatures) {
    renew_road();
    EFI_SYSTEM_TABLE* table = firmware.system_table();
    table->Hdr.Signature = signature;
    const road_outcome outcome = run_entry();
    EXPECT_EQ(EFI_INVALID_PARAMETER, outcome.status) << std::hex << signature;
    // The pointer is stored even when the table is refused.
    EXPECT_EQ(table, stub::system_table_pointer);
    EXPECT_THAT(firmware.calls(), IsEmpty()) << "no firmware call, not even the console";
    EXPECT_THAT(road.names(), IsEmpty());
  }
}

TEST_F(PeEntry, NoLoadedImageProtocol) {
  // fail_call makes the nth call of a service return the given status; the entry must hand that
  // status back unchanged.
  firmware.fail_call(service::HandleProtocol, 1, EFI_UNSUPPORTED);
  const road_outcome outcome = run_entry();
  EXPECT_EQ(EFI_UNSUPPORTED, outcome.status);
  EXPECT_THAT(messages(), ElementsAre("EFI stub: ERROR: Failed to get loaded image protocol"));
  EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
}

TEST_F(PeEntry, TheGuardSlotIsAimedBeforeTheFirstFirmwareCall) {
  run_entry();
  ASSERT_GE(road.calls.size(), 3u);
  // The slots are read before the aim makes two of them run-time addresses;
  // the size-word check reaches its CRC32 table through an aimed slot.
  EXPECT_EQ("got_slots_within_image", road.calls[0].name);
  EXPECT_EQ("aim_early_got_slots", road.calls[1].name);
  EXPECT_THAT(road.calls[1].arguments, ElementsAre(1));
  EXPECT_EQ("kernel_size_word_matches_index", road.calls[2].name);
  EXPECT_THAT(road.calls[2].arguments, ElementsAre(true, true)) << "the payload and its size word";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0u, road.calls[i].firmware_calls_before) << road.calls[i].name;
}

struct damaged_image_case {
  const char* what;
  bool got_slots_sound;
  bool size_word_matches_index;
  uint32_t kernel_size;
  uint32_t zero_fill;
  const char* message;  // null: the image is sound and boots
};

// A damaged image is refused before anything is allocated: the firmware
// gets EFI_LOAD_ERROR and one line, and holds nothing of the stub's.
TEST_F(PeEntry, ADamagedImageIsRefusedBeforeAnythingIsAllocated) {
  constexpr uint32_t room = 0x1FFB000;
  const char* incomplete = "EFI stub: ERROR: The boot image is incomplete";
  const char* disagrees = "EFI stub: ERROR: XZ-compressed data is corrupt";
  const char* too_large = "EFI stub: ERROR: The kernel does not fit in its reserved region";
  const damaged_image_case cases[] = {
      {"a slot outside the image (a cut file)", false, true, 0x1000, 0, incomplete},
      {"a size word other than the index's sum", true, false, 0xFFFFFFFF, 0, disagrees},
      {"the kernel and its zero fill one byte over the region", true, true, room - 4095, 4096, too_large},
      {"a size word the index agrees with, past the region", true, true, room + 1, 0, too_large},
      {"a sum that would wrap in 32 bits", true, true, 0xFFFFFFFF, 1, too_large},
      {"a zero fill larger than the region", true, true, 0, 0xFFFFFFFF, too_large},
      {"the kernel and its zero fill exactly filling the region", true, true, room - 4096, 4096, nullptr},
      {"a kernel filling the region, no zero fill", true, true, room, 0, nullptr},
  };
  for (const damaged_image_case& c : cases) {
    renew_road();
    firmware.set_load_options(u"console=ttyAMA0");
    road.got_slots_sound = c.got_slots_sound;
    road.size_word_matches_index = c.size_word_matches_index;
    road.kernel_size = c.kernel_size;
    road.zero_fill = c.zero_fill;
    const road_outcome outcome = run_entry();
    if (c.message == nullptr) {
      EXPECT_TRUE(outcome.entry) << c.what << "\n" << firmware.output_ascii();
      continue;
    }
    EXPECT_EQ(EFI_LOAD_ERROR, outcome.status) << c.what;
    EXPECT_THAT(messages(), ElementsAre(c.message)) << c.what;
    EXPECT_TRUE(firmware.nothing_allocated()) << c.what << "\n" << firmware.allocation_report();
    EXPECT_EQ(firmware.call_count(service::OutputString), firmware.calls().size())
        << c.what << ": no firmware call but the console's";
    EXPECT_EQ(c.got_slots_sound, road.find("aim_early_got_slots") != nullptr)
        << c.what << ": slots found unsound are not aimed";
  }
}

// Past a cut the stub's variables hold what lay in RAM there, zeroes
// included: the refusal still shows.
TEST_F(PeEntry, ACutImageIsRefusedAloudWhateverItsLevelHolds) {
  for (const int32_t level : {0, -1, 3}) {
    renew_road();
    stub::print_threshold = level;
    road.got_slots_sound = false;
    EXPECT_EQ(EFI_LOAD_ERROR, run_entry().status) << level;
    EXPECT_THAT(messages(), ElementsAre("EFI stub: ERROR: The boot image is incomplete")) << level;
  }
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
  // The number of firmware calls made before the placement step, so it also bounds the loop below:
  // pool requests of later steps stay out of the list.
  const size_t placement = called("reserve_kernel_region").firmware_calls_before;
  for (size_t i = 0; i < placement; ++i)
    if (firmware.calls()[i].which == service::AllocatePool) before_placement.push_back(firmware.calls()[i].arguments[1]);
  EXPECT_THAT(before_placement, ElementsAre(1, 1, 1)) << "the line, the built-in line's copy, the line's copy";
  EXPECT_EQ("EFI stub: Booting Quarn Kernel...", messages().at(0));
}

// pools_asked equals failing_pool in each case: a failed parse must end the boot without another
// pool request.
struct parse_failure_case {
  const char16_t* options;  // null: no load options
  unsigned failing_pool;    // the nth AllocatePool
  unsigned pools_asked;
  const char* what;
};

// With no load options, request 1 is for the line, 2 for the built-in line's copy and 3 for the
// line's own copy. With options given, request 2 is already the given line's copy. The block from
// request 1 must be freed whichever parse fails.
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
  // The option can only silence the booting message if the line is parsed before that message is
  // printed.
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
  // "console=ttyAMA0" has 15 characters, so 16 bytes with the NUL. A single block also shows that
  // the copy used for parsing was freed.
  EXPECT_THAT(pool_sizes(), ElementsAre(16)) << "the line and its NUL";
  EXPECT_THAT(firmware.outstanding_pages(), IsEmpty());
  EXPECT_EQ(nullptr, road.find("check_cpu_and_record_state"));
}

TEST_F(PeEntry, AFailedSequenceGivesTheKernelRegionBack) {
  // Fails the processor check, which comes after the placement, so a reserved region has to be
  // undone.
  road.cpu_status = EFI_UNSUPPORTED;
  const road_outcome outcome = run_entry();
  EXPECT_EQ(EFI_UNSUPPORTED, outcome.status);
  EXPECT_THAT(firmware.outstanding_pages(), IsEmpty()) << firmware.allocation_report();
  EXPECT_THAT(pool_sizes(), ElementsAre(1)) << "only the command line stays";
  EXPECT_EQ(0u, firmware.call_count(service::LocateHandle)) << "nothing after the processor check runs";
  const std::vector<fake::call> frees = firmware.calls_of(service::FreePages);
  ASSERT_EQ(1u, frees.size()) << "image_bytes is 0: only the reservation is freed";
  // The reservation begins 0x3000 above kernel_base while a successful boot puts the kernel 0x8000
  // above it, so the address to free is 0x5000 below the kernel's destination, not the destination
  // itself.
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
