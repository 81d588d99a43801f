// The exit from boot services: the runtime virtual layout, the exit-time map
// and its properties in the tree, the retry, SetVirtualAddressMap, and what
// each failure leaves behind.
#include "exit_boot_services.h"

#include <libfdt.h>

#include <cstring>

#include "efi/guids.h"
#include "kernel_tree.h"
#include "options.h"
#include "road_test.h"

namespace {

using fake::memory_region;
using fake::service;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint32_t kernel_destination = 0x80008000;
constexpr uint64_t all_ones = ~0ull;

struct layout_row {
  uint64_t physical_start;
  uint64_t pages;
  bool runtime;
  uint64_t virtual_start;  // expected
};

// Descriptors stride bytes apart, as firmware lays them out.
std::vector<uint8_t> descriptor_array(const std::vector<layout_row>& rows, uint32_t stride) {
  // The filler shows in the bytes between descriptors when the stride exceeds the structure, so a
  // copy that takes only the structure and not the whole stride is noticed.
  std::vector<uint8_t> bytes(rows.size() * stride, 0xEE);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Each descriptor starts with the virtual address 0x1234. A region that must be left alone
    // still has it afterwards, which is why the row that is not a runtime one expects that value.
    const EFI_MEMORY_DESCRIPTOR d{rows[i].runtime ? EfiRuntimeServicesData : EfiBootServicesData,
                                  rows[i].physical_start, 0x1234, rows[i].pages,
                                  rows[i].runtime ? EFI_MEMORY_RUNTIME : 0};
    std::memcpy(bytes.data() + i * stride, &d, sizeof d);
  }
  return bytes;
}

// Copies the descriptor out, because the distance between descriptors is the firmware's stride and
// not the size of the structure; plain array indexing would drift.
EFI_MEMORY_DESCRIPTOR descriptor_in(const uint8_t* bytes, size_t index, uint32_t stride) {
  EFI_MEMORY_DESCRIPTOR d;
  std::memcpy(&d, bytes + index * stride, sizeof d);
  return d;
}

// The descriptors follow the record's header directly. Their number is the used bytes divided by
// the stride, not the capacity, which can be larger.
std::vector<EFI_MEMORY_DESCRIPTOR> descriptors_of(const stub::memory_map_record* map) {
  std::vector<EFI_MEMORY_DESCRIPTOR> result;
  const auto* bytes = reinterpret_cast<const uint8_t*>(map) + sizeof *map;
  for (uint32_t i = 0; i < map->descriptor_bytes / map->descriptor_stride; ++i)
    result.push_back(descriptor_in(bytes, i, map->descriptor_stride));
  return result;
}

// Runtime regions in map order, with a region that is not a runtime one
// between them and a last one to show where the base ends up.
const std::vector<layout_row> runtime_layout = {
    {0x8F000000, 16, true, 0x20000000},  {0x8F212000, 3, true, 0x20012000},
    {0x8F300000, 64, false, 0x1234},     {0x90000000, 512, true, 0x20200000},
    {0x90400000, 511, true, 0x20400000}, {0x90A00000, 512, true, 0x20600000},
    {0x91000000, 16, true, 0x20800000},
};

class ExitBootServices : public road_test {
 protected:
  // Takes the whole road from preparing the tree to entering the kernel. The outcome has an entry
  // when the kernel was reached and otherwise carries the returned status.
  road_outcome run_tree() {
    return run([&] {
      return stub::prepare_fdt_exit_and_enter_kernel(firmware.image_handle(), &firmware.loaded_image(),
                                                      kernel_destination, "");
    });
  }
  // Looks the map up the way the kernel would, through the configuration table; null means it was
  // never installed or has been withdrawn.
  const stub::memory_map_record* exit_map() const {
    return static_cast<const stub::memory_map_record*>(firmware.table(EXIT_MEMORY_MAP_GUID));
  }
  // The calls of the firmware from the first ExitBootServices on.
  std::vector<service> calls_from_exit() const {
    std::vector<service> result;
    bool exiting = false;
    for (const fake::call& c : firmware.calls()) {
      exiting |= c.which == service::ExitBootServices;
      if (exiting) result.push_back(c.which);
    }
    return result;
  }
};

// The first region takes 64 KiB from 0x20000000. The region at 0x8F212000 keeps its offset of
// 0x2000 within 64 KiB and so lands at 0x20012000, not at the next free page. The 2 MiB region at
// 0x90000000 moves up to the next 2 MiB boundary, 0x20200000. The 511 pages after it are followed
// by 0x20600000, a whole 2 MiB further on.
TEST_F(ExitBootServices, RuntimeRegionsGetAPackedLayoutThatKeepsTheirAlignment) {
  for (uint32_t stride : {48u, 40u}) {
    std::vector<uint8_t> map = descriptor_array(runtime_layout, stride);
    std::vector<uint8_t> copies(map.size(), 0);
    // Every run starts again from the first virtual address and an empty count.
    for (int run = 0; run < 2; ++run) {
      // The count is an output only, so whatever it held before must not be added to.
      uint32_t count = 99;
      stub::assign_runtime_virtual_addresses(map.data(), static_cast<uint32_t>(map.size()), stride, copies.data(),
                                             &count);
      ASSERT_EQ(6u, count) << stride;
      size_t copied = 0;
      for (size_t i = 0; i < runtime_layout.size(); ++i) {
        const EFI_MEMORY_DESCRIPTOR d = descriptor_in(map.data(), i, stride);
        EXPECT_EQ(runtime_layout[i].virtual_start, d.VirtualStart) << std::hex << runtime_layout[i].physical_start;
        if (!runtime_layout[i].runtime) continue;
        // The firmware receives the copies and the kernel the map, so both must hold the same
        // descriptor, packed without the regions that were skipped.
        EXPECT_EQ(0, std::memcmp(map.data() + i * stride, copies.data() + copied * stride, stride))
            << "the whole descriptor, the new address included";
        ++copied;
      }
    }
  }
}

// A 32-bit kernel can take virtual addresses below 4 GiB only, and a layout
// whose sums wrap would give two regions the same addresses: either way no
// region gets one, as after a refused SetVirtualAddressMap.
TEST_F(ExitBootServices, ALayoutThatWouldPass4GibOrWrapIsGivenUpWhole) {
  const struct {
    std::vector<layout_row> rows;
    bool made;
    const char* what;
  } cases[] = {
      {{{0x8F000000, 16, true, all_ones},
        {0x8F300000, 64, false, 0x1234},
        {0x90000000, 0xFFFFFFFFFFFFF, true, all_ones},
        {0x91000000, 16, true, all_ones}},
       false, "a page count that wraps the base back into the region before it"},
      {{{0x90000000, 0x10000000000010, true, all_ones}, {0x91000000, 16, true, all_ones}},
       false, "a page count whose size in bytes loses its top bits"},
      {{{0x100000000, 0x100000, true, all_ones}, {0x8F000000, 16, true, all_ones}},
       false, "a 4 GiB region: the next would start past 4 GiB"},
      {{{0x80000000, 0x70000, true, all_ones},
        {0x100000000, 0x70000, true, all_ones},
        {0x8F000000, 1, true, all_ones}},
       false, "regions that together pass 4 GiB"},
      {{{0x80000000, 0xDFFFF, true, all_ones}, {0x90010000, 1, true, all_ones}},
       false, "the rounding to 64 KiB reaches 4 GiB"},
      {{{0x8F000000, 0xE0001, true, all_ones}}, false, "a region ending one page past 4 GiB"},
      {{{0x8F000000, 0xE0000, true, 0x20000000}, {0x8F300000, 64, false, 0x1234}}, true,
       "a region ending at 4 GiB exactly"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> map = descriptor_array(c.rows, 48);
    std::vector<uint8_t> copies(map.size(), 0);
    uint32_t count = 99;
    EXPECT_EQ(c.made, stub::assign_runtime_virtual_addresses(map.data(), static_cast<uint32_t>(map.size()), 48,
                                                             copies.data(), &count))
        << c.what;
    unsigned runtime = 0;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(c.rows[i].virtual_start, descriptor_in(map.data(), i, 48).VirtualStart) << c.what << " " << i;
      runtime += c.rows[i].runtime;
    }
    EXPECT_EQ(c.made ? runtime : 0u, count) << c.what;
  }
}

TEST_F(ExitBootServices, KeepingThePhysicalMappingCopiesNothing) {
  stub::keep_physical_mapping = 1;
  std::vector<uint8_t> map = descriptor_array(runtime_layout, 48);
  uint32_t count = 99;
  // Passing null for the copies is allowed in this mode, because nothing is written there. Runtime
  // regions get their physical address as the virtual one, and the count of 0 tells the caller
  // that there is nothing to hand to the firmware.
  stub::assign_runtime_virtual_addresses(map.data(), static_cast<uint32_t>(map.size()), 48, nullptr, &count);
  EXPECT_EQ(0u, count);
  for (size_t i = 0; i < runtime_layout.size(); ++i) {
    const EFI_MEMORY_DESCRIPTOR d = descriptor_in(map.data(), i, 48);
    EXPECT_EQ(runtime_layout[i].runtime ? d.PhysicalStart : 0x1234, d.VirtualStart);
  }
}

// Stepping through the map by 0 bytes would never reach its end, so this size has to be caught
// before the first descriptor is touched.
TEST_F(ExitBootServices, ADescriptorSizeOfZeroIsAnEmptyMap) {
  std::vector<uint8_t> map = descriptor_array(runtime_layout, 48);
  const std::vector<uint8_t> before = map;
  uint32_t count = 99;
  stub::assign_runtime_virtual_addresses(map.data(), static_cast<uint32_t>(map.size()), 0, nullptr, &count);
  EXPECT_EQ(0u, count);
  EXPECT_EQ(before, map);
}

// Read at a stride shorter than the structure, every byte of these maps
// would look like a runtime descriptor, and the last would reach past them.
TEST_F(ExitBootServices, DescriptorsShorterThanTheStructureAreAnEmptyMap) {
  for (uint32_t stride : {1u, 8u, 24u, 39u}) {
    std::vector<uint8_t> map(7 * stride, 0xFF);
    const std::vector<uint8_t> before = map;
    std::vector<uint8_t> copies(map.size() + 48, 0);
    uint32_t count = 99;
    stub::assign_runtime_virtual_addresses(map.data(), static_cast<uint32_t>(map.size()), stride, copies.data(),
                                           &count);
    EXPECT_EQ(0u, count) << stride;
    EXPECT_EQ(before, map) << stride;
  }
}

// Such a map cannot give the runtime regions the addresses the kernel would
// be told of: the exit refuses it before ExitBootServices.
TEST_F(ExitBootServices, AFirmwareWithDescriptorsShorterThanTheStructureEndsTheBoot) {
  for (uint32_t stride : {0u, 24u, 39u}) {
    renew_road();
    firmware.set_descriptor_size(stride);
    const road_outcome outcome = run_tree();
    EXPECT_EQ(EFI_LOAD_ERROR, outcome.status) << stride;
    EXPECT_THAT(messages(), ElementsAre("EFI stub: Generating empty DTB", "EFI stub: Exiting boot services...",
                                        "EFI stub: ERROR: Exit boot services failed.",
                                        "EFI stub: ERROR: Failed to update FDT and exit boot services"))
        << stride;
    EXPECT_EQ(0u, firmware.call_count(service::ExitBootServices)) << stride;
    EXPECT_TRUE(firmware.nothing_allocated()) << stride << "\n" << firmware.allocation_report();
    EXPECT_EQ(nullptr, firmware.table(EXIT_MEMORY_MAP_GUID)) << stride;
  }
}

TEST_F(ExitBootServices, TheFirmwareGetsTheVirtualMapOfItsRuntimeRegions) {
  const road_outcome outcome = run_tree();
  ASSERT_TRUE(outcome.entry) << firmware.output_ascii();
  const std::vector<fake::call> calls = firmware.calls_of(service::SetVirtualAddressMap);
  ASSERT_EQ(1u, calls.size());
  // The recorded arguments are the size of the map in bytes, the descriptor size and the
  // descriptor version. Two runtime regions of 48 bytes make 96; the regions that are not runtime
  // ones are left out.
  EXPECT_THAT(calls[0].arguments, ElementsAre(2 * 48, 48, 1));
  ASSERT_TRUE(firmware.virtual_address_map());
  const std::vector<uint8_t>& given = *firmware.virtual_address_map();
  ASSERT_EQ(2u * 48, given.size());
  EXPECT_EQ(runtime_code, descriptor_in(given.data(), 0, 48).PhysicalStart);
  EXPECT_EQ(0x20000000u, descriptor_in(given.data(), 0, 48).VirtualStart);
  EXPECT_EQ(0x20012000u, descriptor_in(given.data(), 1, 48).VirtualStart);
  // The kernel's copy of the map says the same.
  for (const EFI_MEMORY_DESCRIPTOR& d : descriptors_of(exit_map())) {
    const uint64_t expected = d.PhysicalStart == runtime_code   ? 0x20000000
                              : d.PhysicalStart == runtime_data ? 0x20012000
                                                                : 0;
    EXPECT_EQ(expected, d.VirtualStart) << std::hex << d.PhysicalStart;
  }
  // After a successful exit the virtual map is the one remaining firmware call. Even a console
  // message here would show up as an extra entry.
  EXPECT_THAT(calls_from_exit(), ElementsAre(service::ExitBootServices, service::SetVirtualAddressMap));
}

TEST_F(ExitBootServices, KeepingThePhysicalMappingAsksForNoBufferAndNoVirtualMap) {
  stub::keep_physical_mapping = 1;
  const road_outcome outcome = run_tree();
  ASSERT_TRUE(outcome.entry);
  EXPECT_EQ(1u, firmware.call_count(service::AllocatePool)) << "the exit-time map alone";
  EXPECT_EQ(0u, firmware.call_count(service::SetVirtualAddressMap));
  for (const EFI_MEMORY_DESCRIPTOR& d : descriptors_of(exit_map())) {
    EXPECT_EQ(d.Attribute & EFI_MEMORY_RUNTIME ? d.PhysicalStart : 0, d.VirtualStart);
  }
}

// The call is still made, with a size of 0, rather than being skipped; only keep_physical_mapping
// leaves it out.
TEST_F(ExitBootServices, WithoutRuntimeRegionsTheVirtualMapIsEmpty) {
  firmware.set_memory_map({ram.free_region()});
  const road_outcome outcome = run_tree();
  ASSERT_TRUE(outcome.entry);
  const std::vector<fake::call> calls = firmware.calls_of(service::SetVirtualAddressMap);
  ASSERT_EQ(1u, calls.size());
  EXPECT_THAT(calls[0].arguments, ElementsAre(0, 48, 1));
}

TEST_F(ExitBootServices, ARefusedVirtualMapLeavesRuntimeRegionsUnmapped) {
  const struct {
    bool refused;           // by SetVirtualAddressMap
    bool huge_region;       // a 4 GiB runtime region: no layout is offered at all
    unsigned runtime;       // regions in the map
    unsigned virtual_maps;  // SetVirtualAddressMap calls
    const char* what;
  } cases[] = {
      {true, false, 2, 1, "the firmware refuses the layout"},
      {false, true, 3, 0, "the layout would pass 4 GiB"},
  };
  for (const auto& c : cases) {
    renew_road();
    if (c.refused) firmware.fail_call(service::SetVirtualAddressMap, 1, EFI_UNSUPPORTED);
    if (c.huge_region) {
      std::vector<memory_region> map = firmware.memory_map();
      map.push_back({EfiRuntimeServicesData, 0x100000000, 0x100000, EFI_MEMORY_RUNTIME});
      firmware.set_memory_map(map);
    }
    const road_outcome outcome = run_tree();
    ASSERT_TRUE(outcome.entry) << "the boot goes on: " << c.what;
    unsigned runtime = 0;
    for (const EFI_MEMORY_DESCRIPTOR& d : descriptors_of(exit_map())) {
      const bool is_runtime = d.Attribute & EFI_MEMORY_RUNTIME;
      EXPECT_EQ(is_runtime ? all_ones : 0, d.VirtualStart) << std::hex << d.PhysicalStart << " " << c.what;
      runtime += is_runtime;
    }
    EXPECT_EQ(c.runtime, runtime) << c.what;
    EXPECT_EQ(c.virtual_maps, firmware.call_count(service::SetVirtualAddressMap)) << c.what;
    EXPECT_THAT(called("record_handover_cpu_state").arguments, ElementsAre(1, 0)) << c.what;
    EXPECT_THAT(firmware.problems(), IsEmpty()) << c.what;
  }
}

TEST_F(ExitBootServices, AStaleMapKeyIsAnsweredWithOneRefill) {
  // EFI_INVALID_PARAMETER is how ExitBootServices reports that the memory map has changed since
  // the key was taken.
  firmware.fail_call(service::ExitBootServices, 1, EFI_INVALID_PARAMETER);
  const road_outcome outcome = run_tree();
  ASSERT_TRUE(outcome.entry) << firmware.output_ascii();
  const stub::memory_map_record* map = exit_map();
  ASSERT_NE(nullptr, map);

  // The probe of the runtime-map buffer, the fetch's probe and fill, and the
  // refill, which is offered the whole room again.
  const std::vector<fake::call> maps = firmware.calls_of(service::GetMemoryMap);
  ASSERT_EQ(4u, maps.size());
  // The refill offers the capacity and not the bytes used last time, because the changed map may
  // have grown.
  EXPECT_EQ(map->capacity, maps[3].arguments[0]);
  EXPECT_EQ(1u, maps[3].arguments[1]) << "into the record's own descriptors";
  const std::vector<fake::call> exits = firmware.calls_of(service::ExitBootServices);
  ASSERT_EQ(2u, exits.size());
  // The second try must carry the key from the refill; the first key would be refused again.
  EXPECT_EQ(map->exit_key, exits[1].arguments[1]);
  // Between the two tries the map is read again and nothing else is asked of the firmware. An
  // allocation there could change the map once more and make the new key stale.
  EXPECT_THAT(calls_from_exit(), ElementsAre(service::ExitBootServices, service::GetMemoryMap,
                                             service::ExitBootServices, service::SetVirtualAddressMap));

  // The layout and the count start again; the properties describe the refill.
  EXPECT_THAT(firmware.calls_of(service::SetVirtualAddressMap)[0].arguments, ElementsAre(2 * 48, 48, 1));
  EXPECT_EQ(0x20000000u, descriptor_in(firmware.virtual_address_map()->data(), 0, 48).VirtualStart);
  // The size in the tree is a big-endian 32-bit value and has to match the refilled map, since the
  // kernel uses it to find the end of the descriptors.
  EXPECT_EQ(be32(map->descriptor_bytes), tree_property(outcome.entry->tree_bytes, "/chosen", "quarn,uefi-mmap-size"));
}

TEST_F(ExitBootServices, ThePciStopRunsFirstWhenAskedFor) {
  for (uint8_t shutdown : {0, 1}) {
    renew_road();
    stub::pci_dma_shutdown = shutdown;
    const road_outcome outcome = run_tree();
    ASSERT_TRUE(outcome.entry);
    const road_call* stop = road.find("stop_pci_bus_mastering");
    ASSERT_EQ(shutdown == 1, stop != nullptr);
    if (!stop) continue;
    // Before the exit-time map's probe, the second GetMemoryMap of the road.
    unsigned maps_before = 0;
    for (size_t i = 0; i < stop->firmware_calls_before; ++i)
      maps_before += firmware.calls()[i].which == service::GetMemoryMap;
    // The single earlier call is the probe that sizes the runtime buffer. With the stop placed
    // before the fetch, memory changes it causes are still seen by the exit-time map.
    EXPECT_EQ(1u, maps_before);
  }
}

// The nth call of the service, counted from 1, returns the given status. The counts depend on the
// order of GetMemoryMap calls: buffer probe, fetch probe, fill, refill.
struct injected_failure {
  service which;
  unsigned nth;
  EFI_STATUS status;
};

struct exit_failure_case {
  std::vector<injected_failure> failures;
  bool grow_runtime_map;  // more runtime regions appear after the buffer was sized
  bool map_stays;
  const char* what;
};

// The dividing line is the first ExitBootServices call. A failure before it withdraws and frees
// the exit-time map; from that call on the map stays allocated and installed, whatever goes wrong
// next.
TEST_F(ExitBootServices, AFailedExitReleasesTheTreeAndKeepsTheMapOnceExitWasAskedFor) {
  // A probe without room is expected to answer EFI_BUFFER_TOO_SMALL, so EFI_SUCCESS on the second
  // GetMemoryMap call is itself the failure in the first row.
  const exit_failure_case cases[] = {
      {{{service::GetMemoryMap, 2, EFI_SUCCESS}}, false, false, "the exit-time map cannot be had"},
      {{}, true, false, "the runtime regions outgrew their buffer: the first callback fails"},
      {{{service::ExitBootServices, 1, EFI_DEVICE_ERROR}}, false, true, "an exit that fails for good"},
      {{{service::ExitBootServices, 1, EFI_INVALID_PARAMETER}, {service::ExitBootServices, 2, EFI_INVALID_PARAMETER}},
       false, true, "two stale keys"},
      {{{service::ExitBootServices, 1, EFI_INVALID_PARAMETER}, {service::GetMemoryMap, 4, EFI_BUFFER_TOO_SMALL}},
       false, true, "the refill fails"},
  };
  for (const exit_failure_case& c : cases) {
    renew_road();
    for (const injected_failure& f : c.failures) firmware.fail_call(f.which, f.nth, f.status);
    if (c.grow_runtime_map) {
      stub::pci_dma_shutdown = 1;
      // The hook runs after the runtime buffer was sized and before the map is fetched, the one
      // gap in which new regions can outgrow the buffer. It adds eight runtime regions and needs
      // pci_dma_shutdown set, or the stop would never run.
      road.on_stop_pci = [&] {
        std::vector<memory_region> map = firmware.memory_map();
        for (uint64_t i = 0; i < 8; ++i)
          map.push_back({EfiRuntimeServicesData, 0x9F000000 + i * 0x10000, 1, EFI_MEMORY_RUNTIME});
        firmware.set_memory_map(map);
      };
    }
    const road_outcome outcome = run_tree();
    // The caller sees EFI_LOAD_ERROR whichever status was injected, so the cause cannot be told
    // from the result.
    EXPECT_EQ(EFI_LOAD_ERROR, outcome.status) << c.what;
    EXPECT_THAT(messages(), ElementsAre("EFI stub: Generating empty DTB", "EFI stub: Exiting boot services...",
                                        "EFI stub: ERROR: Exit boot services failed.",
                                        "EFI stub: ERROR: Failed to update FDT and exit boot services"))
        << c.what;
    EXPECT_THAT(firmware.outstanding_pages(), IsEmpty()) << c.what;
    const std::vector<fake::pool_block> pool = firmware.outstanding_pool();
    if (c.map_stays) {
      // One block means that the runtime buffer was freed and only the map remains. It is of the
      // reclaim type and still installed.
      ASSERT_EQ(1u, pool.size()) << c.what << "\n" << firmware.allocation_report();
      EXPECT_EQ(pool[0].address, firmware.table(EXIT_MEMORY_MAP_GUID)) << c.what;
      EXPECT_EQ(EfiACPIReclaimMemory, pool[0].type) << c.what;
    } else {
      EXPECT_THAT(pool, IsEmpty()) << c.what;
      EXPECT_EQ(nullptr, firmware.table(EXIT_MEMORY_MAP_GUID)) << c.what;
      EXPECT_EQ(0u, firmware.call_count(service::ExitBootServices)) << c.what;
    }
  }
}

// A callback that fails on its nth run, for the two places a callback can fail.
unsigned callback_runs;
unsigned failing_run;
EFI_STATUS failing_callback(stub::memory_map_record*, stub::exit_callback_context*) {
  return ++callback_runs == failing_run ? EFI_LOAD_ERROR : EFI_SUCCESS;
}

// The callback runs once before each try to exit. A first-run failure therefore comes with no
// ExitBootServices call, and a second-run failure with exactly one, hence run - 1.
TEST_F(ExitBootServices, ACallbackFailureBeforeTheExitWithdrawsTheMapAndOneAfterKeepsIt) {
  for (unsigned run : {1u, 2u}) {
    renew_road();
    // The counter outlives a loop pass, so without this reset the second pass would start counting
    // at 1 and fail on the wrong run.
    callback_runs = 0;
    failing_run = run;
    // The refused first exit is what brings the callback to its second run. In the pass that fails
    // on the first run the exit is never reached.
    firmware.fail_call(service::ExitBootServices, 1, EFI_INVALID_PARAMETER);
    stub::exit_callback_context context{};
    EXPECT_EQ(EFI_LOAD_ERROR, stub::leave_boot_services(firmware.image_handle(), &context, failing_callback));
    EXPECT_EQ(run, callback_runs);
    EXPECT_EQ(run - 1, firmware.call_count(service::ExitBootServices));
    EXPECT_EQ(run == 2, firmware.table(EXIT_MEMORY_MAP_GUID) != nullptr);
    EXPECT_EQ(run == 2 ? 1u : 0u, firmware.outstanding_pool().size());
  }
}

// A tree in test memory with room for edits.
std::vector<uint64_t> tree_room(const std::vector<std::pair<const char*, uint32_t>>& chosen_words) {
  // Words of 64 bits give the tree the 8-byte alignment that libfdt expects, and 0x1000 of them
  // make the 0x8000 bytes passed to the next call.
  std::vector<uint64_t> room(0x1000);
  EXPECT_EQ(0, fdt_create_empty_tree(room.data(), 0x8000));
  // Without properties the node is not created either, which gives the case of a missing /chosen.
  if (!chosen_words.empty()) {
    const int node = fdt_add_subnode(room.data(), 0, "chosen");
    for (const auto& [name, bytes] : chosen_words) {
      // The placeholders are filled with 0xFF, so a property that was never written differs from
      // the expected values.
      const std::vector<uint8_t> value(bytes, 0xFF);
      EXPECT_EQ(0, fdt_setprop(room.data(), node, name, value.data(), static_cast<int>(bytes)));
    }
  }
  return room;
}

// The four properties as the tree step leaves them.
const std::vector<std::pair<const char*, uint32_t>> map_placeholders = {
    {"quarn,uefi-mmap-start", 8}, {"quarn,uefi-mmap-size", 4}, {"quarn,uefi-mmap-desc-size", 4},
    {"quarn,uefi-mmap-desc-ver", 4}};

// The exit's own callback, run after the map has really changed: on its
// first run a runtime region appears, so the key it was given is stale.
fake::firmware* changing_firmware;
unsigned changing_runs;
constexpr uint64_t late_runtime_region = 0x9F000000;
EFI_STATUS map_changing_callback(stub::memory_map_record* record, stub::exit_callback_context* context) {
  if (++changing_runs == 1) {
    std::vector<memory_region> map = changing_firmware->memory_map();
    map.push_back({EfiRuntimeServicesData, late_runtime_region, 2, EFI_MEMORY_RUNTIME});
    changing_firmware->set_memory_map(map);
  }
  return stub::write_exit_map_properties(record, context);
}

TEST_F(ExitBootServices, AMapThatChangedIsRefilledAndItsNewKeyAndRuntimeRegionReachTheFirmware) {
  changing_firmware = &firmware;
  changing_runs = 0;
  std::vector<uint64_t> tree = tree_room(map_placeholders);
  stub::exit_callback_context context{};
  context.handover_tree = tree.data();
  uint32_t descriptor_size, descriptor_version;
  ASSERT_EQ(EFI_SUCCESS, stub::alloc_runtime_map_buffer(&context.runtime_descriptor_copies, &descriptor_size,
                                                         &descriptor_version, &context.runtime_copies_capacity));
  const uint64_t key_before = firmware.map_key();
  ASSERT_EQ(EFI_SUCCESS, stub::leave_boot_services(firmware.image_handle(), &context, map_changing_callback));
  EXPECT_EQ(2u, changing_runs);

  // The firmware itself refused the first key; the second is the new map's.
  const std::vector<fake::call> exits = firmware.calls_of(service::ExitBootServices);
  ASSERT_EQ(2u, exits.size());
  EXPECT_LT(key_before, exits[0].arguments[1]) << "the key of the exit-time map, taken after its own allocation";
  EXPECT_EQ(firmware.map_key(), exits[1].arguments[1]);
  EXPECT_NE(exits[0].arguments[1], exits[1].arguments[1]);

  // The tree describes the refilled map, one descriptor longer.
  const stub::memory_map_record* map = exit_map();
  ASSERT_EQ(map, context.exit_map);
  EXPECT_EQ(firmware.memory_map().size() * 48, map->descriptor_bytes);
  EXPECT_EQ(be32(map->descriptor_bytes), tree_property(tree.data(), "/chosen", "quarn,uefi-mmap-size"));
  EXPECT_EQ(late_runtime_region, descriptors_of(map).back().PhysicalStart);

  // The new region's copy, after the two that were there before, goes to
  // SetVirtualAddressMap.
  ASSERT_EQ(3u, context.copied_descriptor_count);
  const road_outcome outcome = run([&] {
    stub::enter_decompressor(context, descriptor_size, descriptor_version, kernel_destination);
    return EFI_SUCCESS;
  });
  ASSERT_TRUE(outcome.entry);
  ASSERT_TRUE(firmware.virtual_address_map());
  ASSERT_EQ(3u * 48, firmware.virtual_address_map()->size());
  const EFI_MEMORY_DESCRIPTOR late = descriptor_in(firmware.virtual_address_map()->data(), 2, 48);
  EXPECT_EQ(late_runtime_region, late.PhysicalStart);
  EXPECT_EQ(0x20020000u, late.VirtualStart);
  EXPECT_EQ(0x20020000u, descriptors_of(map).back().VirtualStart) << "the kernel's map says the same";
}

// The copies may fill the runtime-map buffer to its last byte, never beyond
// it: the road's map has two runtime regions.
TEST_F(ExitBootServices, TheRuntimeCopiesMayFillTheirBufferExactly) {
  const struct {
    uint32_t capacity;
    EFI_STATUS expected;
    uint32_t copies;
  } cases[] = {{2 * 48, EFI_SUCCESS, 2}, {2 * 48 - 1, EFI_LOAD_ERROR, 0}};
  for (const auto& c : cases) {
    renew_road();
    std::vector<uint64_t> tree = tree_room(map_placeholders);
    stub::memory_map_record* map = nullptr;
    ASSERT_EQ(EFI_SUCCESS, stub::fetch_memory_map(&map, false));
    void* buffer = nullptr;  // exactly capacity bytes of pool
    ASSERT_EQ(EFI_SUCCESS, firmware.system_table()->BootServices->AllocatePool(EfiLoaderData, c.capacity, &buffer));
    stub::exit_callback_context context{nullptr, buffer, 0, tree.data(), c.capacity, false};
    EXPECT_EQ(c.expected, stub::write_exit_map_properties(map, &context)) << c.capacity;
    EXPECT_EQ(c.copies, context.copied_descriptor_count) << c.capacity;
    firmware.system_table()->BootServices->FreePool(buffer);
    firmware.system_table()->BootServices->FreePool(map);
  }
}

TEST_F(ExitBootServices, TheCallbackWritesThePropertiesOnlyInPlace) {
  const std::pair<const char*, uint32_t> start{"quarn,uefi-mmap-start", 8}, size{"quarn,uefi-mmap-size", 4},
      stride{"quarn,uefi-mmap-desc-size", 4}, version{"quarn,uefi-mmap-desc-ver", 4};
  const struct {
    std::vector<std::pair<const char*, uint32_t>> chosen;
    EFI_STATUS expected;
    const char* what;
  } cases[] = {
      {{start, size, stride, version}, EFI_SUCCESS, "the placeholders"},
      {{}, EFI_LOAD_ERROR, "no /chosen"},
      {{start, size, stride}, EFI_LOAD_ERROR, "a placeholder missing"},
      {{start, {"quarn,uefi-mmap-size", 8}, stride, version}, EFI_LOAD_ERROR, "a placeholder of another length"},
  };
  for (const auto& c : cases) {
    renew_road();
    std::vector<uint64_t> tree = tree_room(c.chosen);
    stub::memory_map_record* map = nullptr;
    ASSERT_EQ(EFI_SUCCESS, stub::fetch_memory_map(&map, false));
    void* buffer = nullptr;
    firmware.system_table()->BootServices->AllocatePool(EfiLoaderData, map->capacity, &buffer);
    stub::exit_callback_context context{nullptr, buffer, 0, tree.data(), map->capacity, false};
    EXPECT_EQ(c.expected, stub::write_exit_map_properties(map, &context)) << c.what;
    EXPECT_EQ(map, context.exit_map) << c.what;
    EXPECT_EQ(2u, context.copied_descriptor_count) << c.what;
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(be64(reinterpret_cast<uintptr_t>(map) + 24), tree_property(tree.data(), "/chosen", start.first));
      EXPECT_EQ(be32(map->descriptor_stride), tree_property(tree.data(), "/chosen", stride.first));
    }
    firmware.system_table()->BootServices->FreePool(buffer);
    firmware.system_table()->BootServices->FreePool(map);
  }
}

}  // namespace
