// The device tree for the kernel, built with libfdt from trees that dtc and
// QEMU made: its source, its "/chosen" properties, and the failure path.
#include "kernel_tree.h"

#include <libfdt.h>

#include <cstring>

#include "efi/guids.h"
#include "memory_map.h"
#include "options.h"
#include "road_test.h"
#include "system_table.h"

namespace {

using fake::service;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr uint32_t kernel_destination = 0x80008000;
// What the map properties hold until the exit fills them: all bits set, 8 bytes for the address
// and 4 for the others.
const std::string ff8(8, '\xff');
const std::string ff4(4, '\xff');

// A tree in 8-byte aligned memory of the test, as firmware tables are.
struct aligned_tree {
  // 64-bit words give the alignment; the size is rounded up, so 13 bytes take 2 words and the rest
  // stays zero.
  std::vector<uint64_t> words;
  explicit aligned_tree(const std::vector<uint8_t>& bytes) : words((bytes.size() + 7) / 8) {
    std::memcpy(words.data(), bytes.data(), bytes.size());
  }
  void* data() { return words.data(); }
};

// A tree of one property of property_bytes, in room of its own size.
std::vector<uint8_t> tree_with_blob(size_t property_bytes) {
  // The extra 0x1000 bytes hold the header, structure and strings while libfdt builds; packing
  // cuts the tree down again, and the vector follows its totalsize.
  std::vector<uint8_t> tree(property_bytes + 0x1000);
  EXPECT_EQ(0, fdt_create_empty_tree(tree.data(), static_cast<int>(tree.size())));
  void* value = nullptr;
  EXPECT_EQ(0, fdt_setprop_placeholder(tree.data(), 0, "blob", static_cast<int>(property_bytes), &value));
  if (value) std::memset(value, 0, property_bytes);
  EXPECT_EQ(0, fdt_pack(tree.data()));
  tree.resize(fdt_totalsize(tree.data()));
  return tree;
}

// Runs the whole path from choosing a source tree to entering the kernel. A test offers a file
// through the road's load_option_files or a table through the fake firmware, calls run_tree, and
// reads the tree that the kernel entry received, or the status if there was no entry.
class KernelTree : public road_test {
 protected:
  road_outcome run_tree(const char* line) {
    return run([&] {
      return stub::prepare_fdt_exit_and_enter_kernel(firmware.image_handle(), &firmware.loaded_image(),
                                                      kernel_destination, line);
    });
  }
  void offer_file(const std::vector<uint8_t>& bytes) {
    road.load_files_status = EFI_SUCCESS;
    road.loaded_file = bytes;
  }
  // The firmware table holds a bare pointer, so the fixture keeps the bytes alive in table_. They
  // are a copy: damage done through table_tree() does not reach the caller's vector. table_tree()
  // needs an earlier offer_table.
  void offer_table(const std::vector<uint8_t>& bytes) {
    table_.emplace(bytes);
    firmware.install_table(EFI_DTB_TABLE_GUID, table_->data());
  }
  void* table_tree() { return table_->data(); }

 private:
  std::optional<aligned_tree> table_;
};

// Where the tree came from; none means the boot ended before the kernel was entered.
enum class source { file, table, generated, none };

struct source_case {
  stub::secure_boot_state secure_boot;
  EFI_STATUS load_status;  // of load_option_files, when it is asked
  bool table;              // the QEMU tree as the firmware's table
  bool bad_table;          // ... with its magic damaged
  const char* line;
  source expected;
  std::vector<std::string> messages;
  const char* what;
  bool version_16 = false;  // the file and the table as dtc writes them in the oldest format taken
};

// Each test tree has its own model, which survives the copy and so names the source. A generated
// tree has no model at all. The explicit lengths include the NUL that a string property ends with:
// 15 + 1 and 16 + 1.
std::optional<std::string> model_of(source s) {
  switch (s) {
    case source::file: return std::string("quarn,road-test", 16);
    case source::table: return std::string("linux,dummy-virt", 17);
    default: return std::nullopt;
  }
}

TEST_F(KernelTree, TheSourceFollowsSecureBootTheFileOptionAndTheTable) {
  const std::string ignoring = "EFI stub: ERROR: Ignoring DTB from command line.";
  const std::string from_file = "EFI stub: Using DTB from command line";
  const std::string from_table = "EFI stub: Using DTB from configuration table";
  const std::string generating = "EFI stub: Generating empty DTB";
  const std::string exiting = "EFI stub: Exiting boot services...";
  const source_case cases[] = {
      {stub::SECURE_BOOT_ENABLED, EFI_SUCCESS, true, false, "dtb=\\board.dtb", source::table,
       {ignoring, from_table, exiting}, "Secure Boot: the file option is ignored, no file is opened"},
      {stub::SECURE_BOOT_UNKNOWN, EFI_SUCCESS, false, false, "dtb=\\board.dtb", source::generated,
       {ignoring, generating, exiting}, "an unknown state counts as enabled"},
      {stub::SECURE_BOOT_ENABLED, EFI_SUCCESS, false, false, "root=/dev/vda nodtb=x", source::generated,
       {ignoring, generating, exiting}, "the text inside a longer word is enough"},
      {stub::SECURE_BOOT_ENABLED, EFI_SUCCESS, true, false, "root=/dev/vda", source::table, {from_table, exiting},
       "no file option, no complaint"},
      {stub::SECURE_BOOT_DISABLED, EFI_NOT_READY, true, false, "", source::table, {from_table, exiting},
       "no file option: the table is consulted"},
      {stub::SECURE_BOOT_DISABLED, EFI_SUCCESS, true, false, "dtb=\\board.dtb", source::file,
       {from_file, exiting}, "the file wins over the table"},
      {stub::SECURE_BOOT_DISABLED, EFI_NOT_FOUND, true, false, "dtb=\\missing.dtb", source::none,
       {"EFI stub: ERROR: Failed to load device tree!", "EFI stub: ERROR: Failed to update FDT and exit boot services"},
       "a file that cannot be loaded ends the boot; the table is not tried"},
      {stub::SECURE_BOOT_DISABLED, EFI_NOT_READY, true, true, "", source::generated,
       {"EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...", generating, exiting},
       "a damaged table is passed over"},
      {stub::SECURE_BOOT_DISABLED, EFI_NOT_READY, false, false, "", source::generated, {generating, exiting},
       "nothing at all"},
      {stub::SECURE_BOOT_DISABLED, EFI_SUCCESS, false, false, "dtb=\\board.dtb", source::file, {from_file, exiting},
       "a version-16 file", true},
      {stub::SECURE_BOOT_DISABLED, EFI_NOT_READY, true, false, "", source::table, {from_table, exiting},
       "a version-16 table", true},
  };
  const std::vector<uint8_t> files[] = {tree_file("with_chosen"), tree_file("with_chosen_v16")};
  const std::vector<uint8_t> qemus[] = {tree_file("qemu_virt"), tree_file("qemu_virt_v16")};
  ASSERT_EQ(16, fdt_version(files[1].data()));
  ASSERT_EQ(16, fdt_version(qemus[1].data()));
  for (const source_case& c : cases) {
    renew_road();
    road.secure_boot = c.secure_boot;
    if (c.load_status == EFI_SUCCESS)
      offer_file(files[c.version_16]);
    else
      road.load_files_status = c.load_status;
    if (c.table) offer_table(qemus[c.version_16]);
    if (c.bad_table) static_cast<uint8_t*>(table_tree())[0] ^= 0xFF;

    const road_outcome outcome = run_tree(c.line);
    EXPECT_EQ(c.messages, messages()) << c.what;
    EXPECT_EQ(c.secure_boot == stub::SECURE_BOOT_DISABLED, road.find("load_option_files") != nullptr) << c.what;
    if (c.expected == source::none) {
      EXPECT_EQ(EFI_LOAD_ERROR, outcome.status) << c.what;
      EXPECT_TRUE(firmware.nothing_allocated()) << c.what << "\n" << firmware.allocation_report();
      continue;
    }
    ASSERT_TRUE(outcome.entry) << c.what;
    EXPECT_EQ(model_of(c.expected), tree_property(outcome.entry->tree_bytes, "/", "model")) << c.what;
  }
}

TEST_F(KernelTree, TheFileOptionIsAskedForAsUtf16WithoutLimits) {
  run_tree("");
  // 8 is the option's size in bytes, four UTF-16 units of two bytes each; the two limits are both
  // at the maximum.
  EXPECT_THAT(called("load_option_files").arguments,
              ElementsAre(reinterpret_cast<uintptr_t>(&firmware.loaded_image()), 8, 0xFFFFFFFF, 0xFFFFFFFF));
  EXPECT_THAT(road.option_words, ElementsAre(u"dtb="));
}

TEST_F(KernelTree, AGeneratedTreeHasWideCellsAndTheChosenProperties) {
  // An empty line adds no bootargs property, rather than an empty one.
  const struct {
    const char* line;
    std::optional<std::string> bootargs;
  } cases[] = {
      {"", std::nullopt},
      {"console=ttyAMA0", std::string("console=ttyAMA0", 16)},  // 15 characters and the NUL
  };
  for (const auto& c : cases) {
    renew_road();
    const road_outcome outcome = run_tree(c.line);
    ASSERT_TRUE(outcome.entry) << firmware.output_ascii();
    const std::vector<uint8_t>& tree = outcome.entry->tree_bytes;
    // Two cells of 32 bits each allow 64-bit addresses and sizes.
    EXPECT_EQ(be32(2), tree_property(tree, "/", "#address-cells"));
    EXPECT_EQ(be32(2), tree_property(tree, "/", "#size-cells"));
    EXPECT_EQ(c.bootargs, tree_property(tree, "/chosen", "bootargs")) << c.line;
    EXPECT_EQ(be64(reinterpret_cast<uintptr_t>(firmware.system_table())),
              tree_property(tree, "/chosen", "quarn,uefi-system-table"));
    // Presence alone is tested; the values belong to the exit-time map and are checked in a test
    // of their own.
    EXPECT_TRUE(tree_property(tree, "/chosen", "quarn,uefi-mmap-start"));
    EXPECT_TRUE(tree_property(tree, "/chosen", "quarn,uefi-mmap-desc-ver"));
  }
}

TEST_F(KernelTree, ACopiedTreeKeepsItsOwnBootargsUnderAnEmptyLineAndLosesItsReservations) {
  const std::vector<uint8_t> file = tree_file("with_chosen");
  // The source must have reservations to begin with, or finding none later would prove nothing.
  ASSERT_EQ(3, fdt_num_mem_rsv(file.data()));
  // An empty line keeps the tree's own bootargs and a non-empty one replaces them whole. The
  // lengths 30 and 6 count the NUL.
  const struct {
    const char* line;
    std::string bootargs;
  } cases[] = {
      {"", std::string("console=ttyAMA0 from-the-tree", 30)},
      {"quiet", std::string("quiet", 6)},
  };
  for (const auto& c : cases) {
    renew_road();
    offer_file(file);
    const road_outcome outcome = run_tree(c.line);
    ASSERT_TRUE(outcome.entry) << firmware.output_ascii();
    const std::vector<uint8_t>& tree = outcome.entry->tree_bytes;
    EXPECT_EQ(c.bootargs, tree_property(tree, "/chosen", "bootargs"));
    EXPECT_EQ(0, fdt_num_mem_rsv(tree.data()));
    EXPECT_EQ(be32(1), tree_property(tree, "/", "#address-cells")) << "a copied tree keeps its own cells";
    // The source's shorter map property got the stub's length.
    EXPECT_EQ(8u, tree_property(tree, "/chosen", "quarn,uefi-mmap-start")->size());
    // The file's pages go to the kernel with the tree.
    EXPECT_EQ(1u, pages_of(1).size());
  }
}

TEST_F(KernelTree, TheTreeIsPackedWithPlaceholdersBeforeTheExit) {
  stub::pci_dma_shutdown = 1;  // the PCI stop runs just before the exit-time map is taken
  std::vector<uint8_t> before_exit;
  // The hook sees the tree between its construction and the map update. 512 pages are the 2 MiB of
  // the new tree, which sets it apart from other allocations.
  road.on_stop_pci = [&] {
    const std::vector<fake::page_allocation> trees = pages_of(512);
    // ASSERT leaves the lambda and not the test; before_exit then stays empty and is caught after
    // the run.
    ASSERT_EQ(1u, trees.size());
    const auto* tree = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(trees[0].start));
    before_exit.assign(tree, tree + fdt_totalsize(tree));
  };
  offer_table(tree_file("qemu_virt"));
  const road_outcome outcome = run_tree("console=ttyAMA0");
  ASSERT_TRUE(outcome.entry);
  ASSERT_FALSE(before_exit.empty());
  EXPECT_EQ(ff8, tree_property(before_exit, "/chosen", "quarn,uefi-mmap-start"));
  EXPECT_EQ(ff4, tree_property(before_exit, "/chosen", "quarn,uefi-mmap-size"));
  EXPECT_EQ(ff4, tree_property(before_exit, "/chosen", "quarn,uefi-mmap-desc-size"));
  EXPECT_EQ(ff4, tree_property(before_exit, "/chosen", "quarn,uefi-mmap-desc-ver"));
  // Packed: the strings block ends the tree, and the values were later
  // written in place.
  const void* packed = before_exit.data();
  EXPECT_EQ(fdt_totalsize(packed), fdt_off_dt_strings(packed) + fdt_size_dt_strings(packed));
  EXPECT_EQ(before_exit.size(), outcome.entry->tree_size);
  EXPECT_EQ(0x100000u, fdt_totalsize(table_tree())) << "QEMU's tree is padded; the copy is not";
}

TEST_F(KernelTree, TheChosenMapPropertiesDescribeTheExitTimeMap) {
  const road_outcome outcome = run_tree("");
  ASSERT_TRUE(outcome.entry);
  // The stub leaves the exit-time map installed as a configuration table, which gives the test the
  // true values to compare with.
  const auto* map = static_cast<const stub::memory_map_record*>(firmware.table(EXIT_MEMORY_MAP_GUID));
  ASSERT_NE(nullptr, map);
  const std::vector<uint8_t>& tree = outcome.entry->tree_bytes;
  // The descriptors follow a 24-byte record header, so the address given to the kernel is that of
  // the first descriptor.
  EXPECT_EQ(be64(reinterpret_cast<uintptr_t>(map) + 24), tree_property(tree, "/chosen", "quarn,uefi-mmap-start"));
  EXPECT_EQ(be32(map->descriptor_bytes), tree_property(tree, "/chosen", "quarn,uefi-mmap-size"));
  EXPECT_EQ(be32(48), tree_property(tree, "/chosen", "quarn,uefi-mmap-desc-size"));
  EXPECT_EQ(be32(1), tree_property(tree, "/chosen", "quarn,uefi-mmap-desc-ver"));
  EXPECT_EQ(firmware.memory_map().size() * 48, map->descriptor_bytes) << "the map as it was at the exit";
}

struct build_failure_case {
  std::vector<uint8_t> file;
  bool as_table;            // the source is the firmware's table, not a file
  unsigned failing_pages;   // the nth AllocatePages fails; 0: none
  std::vector<std::string> messages;
  const char* what;
};

TEST_F(KernelTree, AFailedBuildReleasesEverythingButTheFirmwaresTree) {
  const std::string construct = "EFI stub: ERROR: Unable to construct new device tree.";
  const std::string update = "EFI stub: ERROR: Failed to update FDT and exit boot services";
  const std::string from_file = "EFI stub: Using DTB from command line";
  const std::string from_table = "EFI stub: Using DTB from configuration table";
  const std::string exiting = "EFI stub: Exiting boot services...";
  std::vector<uint8_t> bad_magic = tree_file("with_chosen");
  bad_magic[3] ^= 1;
  // Room for the copy, but not for the "/chosen" that it lacks.
  std::vector<uint8_t> truncated = tree_file("without_chosen_0x1800");
  ASSERT_EQ(0x1800u, fdt_totalsize(truncated.data()));
  truncated.resize(0x1000);
  const std::vector<uint8_t> nearly_full = tree_with_blob(stub::kernel_tree_bytes - 0x100);
  for (const char* name : {"reservations_overrun_structure", "string_offset_overrun", "old_version_root_name"})
    ASSERT_EQ(0, fdt_check_header(tree_file(name).data())) << name;

  const build_failure_case cases[] = {
      {tree_file("with_chosen"), false, 2,
       {from_file, exiting, "EFI stub: ERROR: Unable to allocate memory for new device tree.", update},
       "no 2 MiB for the new tree"},
      {bad_magic, false, 0, {from_file, exiting, "EFI stub: ERROR: Device Tree header not valid!", construct, update},
       "a file that is no tree"},
      {truncated, false, 0,
       {from_file, exiting, "EFI stub: ERROR: Truncated device tree! foo!", construct, update},
       "a file shorter than its totalsize"},
      {tree_with_blob(stub::kernel_tree_bytes), false, 0, {from_file, exiting, construct, update},
       "a source larger than the new tree"},
      {nearly_full, false, 0, {from_file, exiting, construct, update}, "the chosen properties do not fit"},
      {tree_with_blob(stub::kernel_tree_bytes), true, 0, {from_table, exiting, construct, update},
       "the firmware's tree does not fit, and stays the firmware's"},
      // Headers that pass, over bodies that do not: copied as they are, the
      // first has libfdt move a negative size, the second reaches the kernel.
      {tree_file("reservations_overrun_structure"), false, 0, {from_file, exiting, construct, update},
       "a file whose reservations run into its structure"},
      {tree_file("reservations_overrun_structure"), true, 0, {from_table, exiting, construct, update},
       "a table whose reservations run into its structure"},
      {tree_file("string_offset_overrun"), false, 0, {from_file, exiting, construct, update},
       "a file with a name beyond its strings"},
      {tree_file("string_offset_overrun"), true, 0, {from_table, exiting, construct, update},
       "a table with a name beyond its strings"},
      // Version 15, whose node names are paths: libfdt's whole-tree check
      // reads the root's name through a null pointer there.
      {tree_file("old_version_root_name"), false, 0, {from_file, exiting, construct, update},
       "a file in a format older than version 16"},
      {tree_file("old_version_root_name"), true, 0, {from_table, exiting, construct, update},
       "a table in a format older than version 16"},
  };
  for (const build_failure_case& c : cases) {
    renew_road();
    if (c.as_table)
      offer_table(c.file);
    else
      offer_file(c.file);
    if (c.failing_pages) firmware.fail_call(service::AllocatePages, c.failing_pages, EFI_OUT_OF_RESOURCES);
    const road_outcome outcome = run_tree("console=ttyAMA0");
    EXPECT_EQ(EFI_LOAD_ERROR, outcome.status) << c.what;
    EXPECT_EQ(c.messages, messages()) << c.what;
    EXPECT_TRUE(firmware.nothing_allocated()) << c.what << "\n" << firmware.allocation_report();
    EXPECT_EQ(0u, firmware.call_count(service::ExitBootServices)) << c.what;
  }
}

TEST_F(KernelTree, AFailedRuntimeMapBufferEndsTheBootBeforeTheTree) {
  // Both bad answers of GetMemoryMap become EFI_LOAD_ERROR; the pool failure is passed on as it
  // is.
  const struct {
    service which;
    EFI_STATUS injected;
    EFI_STATUS expected;
  } cases[] = {
      {service::GetMemoryMap, EFI_SUCCESS, EFI_LOAD_ERROR},  // a probe must report the room it needs
      {service::GetMemoryMap, EFI_INVALID_PARAMETER, EFI_LOAD_ERROR},
      {service::AllocatePool, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
  };
  for (const auto& c : cases) {
    renew_road();
    firmware.fail_call(c.which, 1, c.injected);
    const road_outcome outcome = run_tree("");
    EXPECT_EQ(c.expected, outcome.status);
    EXPECT_THAT(messages(), ElementsAre("EFI stub: ERROR: Unable to retrieve UEFI memory map.",
                                        "EFI stub: ERROR: Failed to update FDT and exit boot services"));
    EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
    EXPECT_THAT(road.names(), IsEmpty()) << "not even the Secure Boot state is asked for";
  }
}

TEST_F(KernelTree, TheFirmwaresTableTree) {
  const std::vector<uint8_t> qemu = tree_file("qemu_virt");
  // The function returns a tree or null and prints only for a damaged one; having no table is
  // silent.
  const struct {
    bool table;
    bool damaged;
    bool found;
    const char* message;
  } cases[] = {
      {false, false, false, nullptr},
      {true, true, false, "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ..."},
      {true, false, true, nullptr},
  };
  for (const auto& c : cases) {
    renew_road();
    if (c.table) offer_table(qemu);
    if (c.damaged) static_cast<uint8_t*>(table_tree())[0] ^= 0xFF;
    // A marker that must survive when no tree is found, so the size is written on success alone.
    uint32_t size = 0x1234;
    const void* tree = stub::fdt_from_config_table(&size);
    EXPECT_EQ(c.found, tree != nullptr);
    EXPECT_EQ(c.found ? fdt_totalsize(qemu.data()) : 0x1234u, size);
    if (c.found) {
      // The result points into the firmware's own table, not to a copy.
      EXPECT_EQ(table_tree(), tree);
    }
    EXPECT_EQ(c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{}, messages());
    // The table is found in the system table without a boot service, so only console output may be
    // logged.
    for (const fake::call& call : firmware.calls()) EXPECT_EQ(service::OutputString, call.which);
  }
}

}  // namespace
