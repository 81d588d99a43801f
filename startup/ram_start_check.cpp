// The RAM-start check runs on the loader road before anything writable of the
// image is usable: no global offset table entry is rebased and BSS still
// holds whatever the boot loader left. So this file has no writable or static
// data and no pointer initialisers; its literals are reached relative to the
// program counter. The MMU is off, so an unaligned access faults, and
// property values are only 4-byte aligned, also where they hold 64-bit
// numbers: every value of the tree is read a byte at a time, and nothing
// depends on where it lies.
#include "ram_start_check.h"

#include <libfdt.h>

#include "runtime.h"

namespace {

// The running minimum starts here; still here at the end, nothing was found.
constexpr uint32_t no_candidate = 0xffffffff;
constexpr uint32_t ram_start_alignment_mask = 0x1fffff;  // 2 MiB - 1
constexpr uint32_t tree_magic = 0xd00dfeed;
constexpr uintptr_t tree_alignment = 8;
constexpr uint32_t cell_bytes = 4;
constexpr char memory_device_type[] = "memory";

uint32_t read_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// One address-and-size entry, the end 64-bit: a range may reach 4 GiB.
struct memory_range {
  uint32_t base;
  uint64_t end;
};

// Decodes the entry of ac + sc cells at `entry` into `range`. False for an
// entry that names no memory below 4 GiB: a size of 0, or a high address
// cell that is not 0.
bool decode_range(const uint8_t* entry, uint32_t ac, uint32_t sc, memory_range* range) {
  const uint64_t size = read_be_cells(entry + ac * cell_bytes, sc);
  if (size == 0) return false;
  if (ac == 2 && read_be32(entry) != 0) return false;
  const uint32_t base = read_be32(entry + (ac - 1) * cell_bytes);
  // A size near 2^64 would wrap the end round below the base; such a range
  // reaches the top of what the end can say.
  const uint64_t end = base + size;
  range->base = base;
  range->end = end < size ? ~uint64_t{0} : end;
  return true;
}

// True when the node's "device_type" is the string "memory". The comparison
// stops at the latest at the literal's terminating NUL, so a value at least
// that long is never read beyond its end; a shorter one cannot be "memory"
// and must not be compared with whatever the tree holds behind it.
bool is_memory_node(const void* tree, int node) {
  int length;
  const auto* value = static_cast<const char*>(fdt_getprop(tree, node, "device_type", &length));
  if (value == nullptr || length < static_cast<int>(sizeof memory_device_type)) return false;
  return strcmp(value, memory_device_type) == 0;
}

}  // namespace

extern "C" {

uint64_t read_be_cells(const void* cells, uint32_t count) {
  const auto* p = static_cast<const uint8_t*>(cells);
  if (count <= 1) return read_be32(p);
  return static_cast<uint64_t>(read_be32(p)) << 32 | read_be32(p + cell_bytes);
}

uint32_t root_cell_count(const void* tree, const char* name) {
  const int root = fdt_path_offset(tree, "/");
  if (root < 0) return 1;
  int length;
  const void* value = fdt_getprop(tree, root, name, &length);
  if (value == nullptr || length < static_cast<int>(cell_bytes)) return 1;
  return read_be32(static_cast<const uint8_t*>(value));
}

uint32_t validate_ram_start(uint32_t guess, const void* tree) {
  if (tree == nullptr || read_be32(static_cast<const uint8_t*>(tree)) != tree_magic) return guess;
  // libfdt refuses every lookup in a tree that is not 8-byte aligned, so no
  // memory node could be found in it; but its node walk reads the structure
  // block in words, which would fault at an odd address with the MMU off.
  if ((reinterpret_cast<uintptr_t>(tree) & (tree_alignment - 1)) != 0) return guess;

  const uint32_t ac = root_cell_count(tree, "#address-cells");
  const uint32_t sc = root_cell_count(tree, "#size-cells");
  if (ac == 0 || ac > 2 || sc == 0 || sc > 2) return guess;
  const int entry_bytes = static_cast<int>((ac + sc) * cell_bytes);

  // "/chosen" may limit the usable memory; only its first entry counts.
  memory_range usable{};
  bool limited = false;
  const int chosen = fdt_path_offset(tree, "/chosen");
  if (chosen >= 0) {
    int length;
    const void* value = fdt_getprop(tree, chosen, "quarn,usable-memory-range", &length);
    if (value != nullptr && length >= entry_bytes) {
      if (!decode_range(static_cast<const uint8_t*>(value), ac, sc, &usable)) return guess;
      limited = true;
    }
  }

  int node = fdt_next_node(tree, -1, nullptr);
  if (node < 0) return guess;
  uint32_t minimum = no_candidate;
  for (; node >= 0; node = fdt_next_node(tree, node, nullptr)) {
    if (!is_memory_node(tree, node)) continue;
    int length;
    // A "quarn,usable-memory" that is there hides "reg", even when it is too
    // short to hold an entry.
    const void* value = fdt_getprop(tree, node, "quarn,usable-memory", &length);
    if (value == nullptr) value = fdt_getprop(tree, node, "reg", &length);
    if (value == nullptr) continue;
    const auto* entries = static_cast<const uint8_t*>(value);
    // Whole entries only: trailing cells and bytes are ignored.
    for (int offset = 0; length - offset >= entry_bytes; offset += entry_bytes) {
      memory_range range;
      if (!decode_range(entries + offset, ac, sc, &range)) continue;
      if (limited) {
        const uint32_t base = range.base > usable.base ? range.base : usable.base;
        const uint64_t end = range.end < usable.end ? range.end : usable.end;
        if (base < end && base < minimum) minimum = base;
      } else {
        if (range.base <= guess && guess < range.end) return guess;
        if (range.base < minimum) minimum = range.base;
      }
    }
  }

  if (minimum == no_candidate) return guess;
  // Above the last 2 MiB boundary below 4 GiB the rounding would wrap to 0,
  // an address the tree did not give: as undecidable as no candidate.
  if (minimum > ~ram_start_alignment_mask) return guess;
  return ((minimum - 1) | ram_start_alignment_mask) + 1;
}

}  // extern "C"
