// The fixture of the main road's tests: a fake firmware whose memory map has
// the kernel's 32 MiB, two runtime regions and 16 MiB of real memory for the
// pages the stub writes, the road-call fakes reset, and the trees that dtc
// and QEMU made for the tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backed_memory.h"
#include "road_call_fakes.h"
#include "stub_test.h"

inline constexpr uint64_t MiB = 0x100000;

// How a run of (part of) the road ended: returned with a status, or in the
// decompressor.
struct road_outcome {
  EFI_STATUS status = EFI_SUCCESS;
  std::optional<decompressor_entry> entry;
};

class road_test : public stub_test {
 protected:
  road_test();
  ~road_test() override;

  // For the next case of a table: a new firmware, memory map and fakes.
  void renew_road();

  template <class F>
  road_outcome run(F&& part) {
    road_outcome outcome;
    try {
      outcome.status = part();
    } catch (const decompressor_entry& entry) {
      outcome.entry = entry;
    }
    return outcome;
  }
  // The whole road from the PE entry.
  road_outcome run_entry();

  // The console's lines so far, without their line ends.
  std::vector<std::string> messages() const;

  // The page allocations still outstanding that are this many pages long.
  std::vector<fake::page_allocation> pages_of(uint64_t pages) const;

  static constexpr uint64_t runtime_code = 0x8F000000;  // 16 pages
  static constexpr uint64_t runtime_data = 0x8F212000;  // 3 pages

  fake::backed_memory ram{16 * MiB, 2 * MiB};

 private:
  void set_up_road();
};

// The first call of a road-call fake; a failure of the test when there was
// none.
const road_call& called(const std::string& name);

// A tree file that the build compiled, as bytes.
std::vector<uint8_t> tree_file(const std::string& name);

// A property of a tree in memory, or nullopt when the node or the property
// is missing.
std::optional<std::string> tree_property(const void* tree, const char* path, const char* name);
std::optional<std::string> tree_property(const std::vector<uint8_t>& tree, const char* path, const char* name);

// Big-endian bytes of a number.
std::string be32(uint32_t value);
std::string be64(uint64_t value);
