/*
 * Sets up a fake firmware whose memory map fits around one stretch of real memory, runs the road
 * in it and helps tests read what came of it. The fakes' settings and the memory map are made
 * together, and both are made again after each change of firmware. Results come from the
 * road_outcome, from the calls logged in `road`, and from the firmware's console text and
 * outstanding pages. The tree helpers read device trees through libfdt, and be32 and be64 build
 * the values to compare with.
 */
#include "road_test.h"

#include <libfdt.h>

#include <fstream>
#include <iterator>

#include "pe_entry.h"

road_test::road_test() { set_up_road(); }

// Runs before the base class destroys the firmware, so `road` keeps neither a pointer to it nor a
// hook from the finished test.
road_test::~road_test() { road = {}; }

void road_test::renew_road() {
  // The firmware has to be renewed first, because set_up_road puts the memory map into whichever
  // firmware is current.
  renew_firmware();
  set_up_road();
}

void road_test::set_up_road() {
  road = {};
  road.firmware = &firmware;
  // Below the real memory, so that the firmware's highest-first allocations
  // (pool, the tree, loaded files) land in the real memory.
  road.kernel_base = static_cast<uint32_t>((ram.start() - 64 * MiB) & ~(2 * MiB - 1));
  // The offset and the 0x2000 pages below match the fake reserve_kernel_region, which asks for
  // exactly this range; change them together. For real memory at 0x7F300000, kernel_base is
  // 0x7B300000 rounded down to 0x7B200000, and the region starts at 0x7B203000.
  const uint64_t reservation = road.kernel_base + 0x3000;
  firmware.set_memory_map({
      {EfiRuntimeServicesCode, runtime_code, 16, EFI_MEMORY_RUNTIME},
      {EfiConventionalMemory, reservation, 0x2000},
      {EfiRuntimeServicesData, runtime_data, 3, EFI_MEMORY_RUNTIME},
      ram.free_region(),
  });
  // The model's regions must not overlap the real memory behind it.
  ASSERT_FALSE(ram.start() < reservation + 32 * MiB && reservation < ram.end()) << std::hex << ram.start();
  // Covers the whole span from 0x8F000000 to 0x8F215000, the gap between the two runtime regions
  // included.
  ASSERT_FALSE(ram.start() < runtime_data + 0x3000 && runtime_code < ram.end()) << std::hex << ram.start();
}

road_outcome road_test::run_entry() {
  return run([&] { return uefi_image_entry(firmware.image_handle(), firmware.system_table()); });
}

std::vector<std::string> road_test::messages() const {
  std::vector<std::string> lines;
  std::string line;
  for (char c : firmware.output_ascii()) {
    // Empty lines are kept, and text after the last newline counts as a line: "a\r\n\r\nb" gives
    // "a", "" and "b".
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<fake::page_allocation> road_test::pages_of(uint64_t pages) const {
  std::vector<fake::page_allocation> result;
  for (const fake::page_allocation& a : firmware.outstanding_pages())
    if (a.pages == pages) result.push_back(a);
  return result;
}

const road_call& called(const std::string& name) {
  // Returned after a failure so that the reference is still valid; its argument list is empty.
  static const road_call none{"none", 0};
  const road_call* c = road.find(name);
  if (c == nullptr) ADD_FAILURE() << name << " was not called";
  return c ? *c : none;
}

std::vector<uint8_t> tree_file(const std::string& name) {
  std::ifstream file(std::string(ROAD_TREES) + "/" + name + ".dtb", std::ios::binary);
  // A missing file fails the test but does not stop it; the caller then gets an empty vector.
  EXPECT_TRUE(file.good()) << name;
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::optional<std::string> tree_property(const void* tree, const char* path, const char* name) {
  const int node = fdt_path_offset(tree, path);
  if (node < 0) return std::nullopt;
  int length;
  const void* value = fdt_getprop(tree, node, name, &length);
  if (value == nullptr) return std::nullopt;
  // The explicit length keeps zero bytes, so a string property "okay" comes back as 5 characters
  // with its terminator. A property without a value gives an empty string, not nullopt.
  return std::string(static_cast<const char*>(value), static_cast<size_t>(length));
}

std::optional<std::string> tree_property(const std::vector<uint8_t>& tree, const char* path, const char* name) {
  return tree_property(tree.data(), path, name);
}

// Most significant byte first, as device tree cells are stored: 0x12345678 gives 12 34 56 78.
std::string be32(uint32_t value) {
  return bytes({value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF});
}

std::string be64(uint64_t value) { return be32(static_cast<uint32_t>(value >> 32)) + be32(static_cast<uint32_t>(value)); }
