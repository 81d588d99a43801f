// The RAM-start check against trees compiled by dtc from tests/trees and
// against the trees that QEMU's virt board gives a boot loader.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ram_start_check.h"

namespace {

// A tree as the boot loader would leave it: 8-byte aligned, as libfdt wants.
struct tree_copy {
  // 64-bit elements give the tree its 8-byte alignment; the vector is longer than the tree itself.
  std::vector<uint64_t> words;
  // Bytes read from the file, without the padding in words; 0 means it was missing or empty.
  size_t size = 0;
  const void* data() const { return words.data(); }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
};

// A file that cannot be opened is not reported here: size stays 0 while words still holds one zero
// element, so data() is not null and callers have to look at size.
tree_copy load_tree(const std::string& name) {
  std::ifstream file(std::string(RAM_START_TREES) + "/" + name + ".dtb", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  tree_copy tree;
  tree.size = bytes.size();
  // Rounds up to whole words and adds a zero word behind the tree: 9 bytes give (9 + 7) / 8 + 1 =
  // 3 words.
  tree.words.resize((bytes.size() + 7) / 8 + 1);
  std::memcpy(tree.words.data(), bytes.data(), bytes.size());
  return tree;
}

struct tree_case {
  const char* tree;
  uint32_t guess;
  uint32_t expected;
  const char* what;
};

TEST(ValidateRamStart, TableOfTrees) {
  // An expected value equal to the guess means either that the guess was accepted or that it came
  // back as the fallback. Guesses outside the memory tell these apart: one_bank keeps 0xb8000000
  // but turns 0xc0000000, the first address past the bank, into 0x80000000. For top_bank, a start
  // above 0xffe00000 would round up to 0x100000000, which is 0 in 32 bits, so the guess is
  // expected.
  const tree_case cases[] = {
      // One bank, no usable range: the guess stands when it lies in the bank.
      {"one_bank", 0x80000000, 0x80000000, "guess at the bank's start"},
      {"one_bank", 0xb8000000, 0xb8000000, "guess inside the bank"},
      {"one_bank", 0xc0000000, 0x80000000, "guess at the bank's end, which is outside"},
      {"one_bank", 0x00000000, 0x80000000, "guess below the bank"},
      {"unaligned_bank", 0x80000000, 0x60200000, "start rounded up to 2 MiB"},
      {"unaligned_bank", 0x68000000, 0x68000000, "guess inside an unaligned bank"},
      {"bank_at_zero", 0x80000000, 0x00000000, "a bank at 0 gives 0"},
      {"top_boundary_bank", 0x40000000, 0xffe00000, "a bank on the last 2 MiB boundary"},
      {"top_bank", 0x40000000, 0x40000000, "rounding would wrap past 4 GiB to 0"},
      {"two_banks", 0x98000000, 0x98000000, "guess in the second node"},
      {"two_banks", 0x00000000, 0x40000000, "lowest start over all nodes"},
      // Trees without memory ranges.
      {"no_memory", 0x48000000, 0x48000000, "no memory node"},
      {"memory_without_ranges", 0x48000000, 0x48000000, "memory node without reg"},
      // What makes a memory node: only the string "memory" in device_type.
      {"device_types", 0x80000000, 0x30000000,
       "device_type of any node name counts; a memory node name, memory-controller and an "
       "unterminated \"memory\" do not"},
      // Values that are not whole entries.
      {"partial_entries", 0x00000000, 0x50000000, "trailing cells and bytes ignored, short reg skipped"},
      {"partial_entries", 0x98000000, 0x98000000, "guess in the whole entry"},
      // "quarn,usable-memory" in a memory node.
      {"usable_memory", 0x80000000, 0x84000000, "usable-memory hides reg, a short one too"},
      {"usable_memory", 0x88000000, 0x88000000, "guess inside a usable-memory entry"},
      // "/chosen" "quarn,usable-memory-range".
      {"usable_range", 0x80000000, 0x81000000, "usable start although the guess lies in memory"},
      {"usable_range", 0x81000000, 0x81000000, "guess at the usable start"},
      {"usable_range_clamps", 0x40000000, 0x48000000, "range cuts a bank; its second entry plays no part"},
      {"usable_range_outside", 0x10000000, 0x10000000, "usable range begins at the memory's end"},
      {"usable_range_empty", 0x10000000, 0x10000000, "usable range of size 0"},
      {"usable_range_short", 0x10000000, 0x80000000, "usable range shorter than an entry is absent"},
      {"usable_range_short", 0x80000000, 0x80000000, "... so the guess in memory stands"},
      {"usable_range_high", 0x10000000, 0x10000000, "usable range above 4 GiB"},
      // Cell counts.
      {"cells_2_2", 0x90000000, 0x90000000, "4 GiB bank ending beyond 32 bits"},
      {"cells_2_2", 0xf8000000, 0xf8000000, "guess near 4 GiB in that bank"},
      {"cells_2_2", 0x00000000, 0x80000000, "guess below that bank"},
      {"cells_2_2_skipped", 0x00000000, 0x60200000, "entries above 4 GiB and of size 0 skipped"},
      {"cells_2_2_huge", 0x90000000, 0x81000000, "base + size beyond 64 bits reaches the top"},
      {"cells_1_2", 0xf8000000, 0xf8000000, "64-bit size with one address cell"},
      {"cells_1_2", 0x00000000, 0xc0000000, "start with one address cell, two size cells"},
      {"cells_2_1", 0x00000000, 0x90000000, "two address cells, one size cell"},
      {"no_address_cells", 0x00000000, 0x80000000, "missing #address-cells reads as 1"},
      {"odd_cell_counts", 0x00000000, 0x80000000, "short #address-cells reads as 1, long #size-cells as its first cell"},
      {"address_cells_0", 0x10000000, 0x10000000, "#address-cells 0"},
      {"address_cells_3", 0x10000000, 0x10000000, "#address-cells 3"},
      {"size_cells_0", 0x10000000, 0x10000000, "#size-cells 0"},
      {"size_cells_3", 0x10000000, 0x10000000, "#size-cells 3"},
      // QEMU virt's own trees (two cells each, memory from 0x40000000).
      {"qemu_virt_256M", 0x40000000, 0x40000000, "QEMU virt, guess in its RAM"},
      {"qemu_virt_256M", 0x50000000, 0x40000000, "QEMU virt, guess beyond its RAM"},
      {"qemu_virt_3G", 0xf8000000, 0xf8000000, "QEMU virt, RAM up to 4 GiB"},
      {"qemu_virt_256M_limited", 0x40000000, 0x41000000, "QEMU virt with a usable range in /chosen"},
  };
  for (const auto& c : cases) {
    tree_copy tree = load_tree(c.tree);
    // ASSERT leaves the whole test at the first missing tree, so the rows after it are not run.
    ASSERT_GT(tree.size, 0u) << "missing tree " << c.tree;
    // Compared whole after the call, so a write into the padding behind the tree is noticed as
    // well.
    const std::vector<uint64_t> before = tree.words;
    EXPECT_EQ(c.expected, validate_ram_start(c.guess, tree.data()))
        << c.tree << ", guess 0x" << std::hex << c.guess << ": " << c.what;
    EXPECT_EQ(before, tree.words) << c.tree << ": the tree was written to";
  }
}

// The smallest tree header that libfdt takes: magic, sizes and offsets, an
// empty reservation block and a structure block of `tokens`.
std::vector<uint64_t> hand_made_tree(std::vector<uint32_t> tokens) {
  // Ten 32-bit header fields, then one reservation entry of two 64-bit values, which are both zero
  // to end the list.
  constexpr uint32_t header_bytes = 40, reservations_bytes = 16;
  const uint32_t struct_bytes = static_cast<uint32_t>(tokens.size() * 4);
  const uint32_t total = header_bytes + reservations_bytes + struct_bytes;
  // Zeroed elements already form the closing reservation entry. One token makes 40 + 16 + 4 = 60
  // bytes, and 60 / 8 + 2 = 9 words hold 72.
  std::vector<uint64_t> words(total / 8 + 2);
  auto* p = reinterpret_cast<uint8_t*>(words.data());
  // The strings block is empty and placed at the very end, so its offset equals the total size;
  // the structure block starts at 40 + 16 = 56.
  const uint32_t header[] = {FDT_MAGIC, total, header_bytes + reservations_bytes, total, header_bytes,
                             17, 16, 0, 0, struct_bytes};
  for (uint32_t i = 0; i < 10; ++i) fdt32_st(p + 4 * i, header[i]);
  for (size_t i = 0; i < tokens.size(); ++i) fdt32_st(p + header_bytes + reservations_bytes + 4 * i, tokens[i]);
  return words;
}

// Each input must hand back the guess unchanged. Guess 0 is the telling one for the damaged and
// shifted copies of one_bank: had the tree been read after all, the result would be 0x80000000, as
// TableOfTrees expects for the intact tree.
TEST(ValidateRamStart, WhatIsNotAUsableTreeGivesTheGuess) {
  // An ATAG list: ATAG_CORE, ATAG_MEM (256 MiB at 0x60000000), ATAG_NONE.
  const uint32_t tag_list[] = {5, 0x54410001, 1, 4096, 0, 4, 0x54410002, 0x10000000, 0x60000000, 0, 0};

  tree_copy wrong_magic = load_tree("one_bank");
  // The magic is stored big-endian, so byte 3 is its lowest: 0xd00dfeed becomes 0xd00dfeec.
  wrong_magic.bytes()[3] ^= 1;
  tree_copy swapped_magic = load_tree("one_bank");
  const uint8_t little_endian_magic[] = {0xed, 0xfe, 0x0d, 0xd0};
  std::memcpy(swapped_magic.bytes(), little_endian_magic, 4);

  // A good tree at an address that is not 8-byte aligned, which libfdt refuses.
  const tree_copy aligned = load_tree("one_bank");
  // The extra word makes room for the shift; the copy itself is intact, so only its address can
  // cause the refusal.
  std::vector<uint64_t> shifted(aligned.words.size() + 1);
  auto* at_4 = reinterpret_cast<uint8_t*>(shifted.data()) + 4;
  std::memcpy(at_4, aligned.data(), aligned.size);
  std::vector<uint64_t> shifted_odd(aligned.words.size() + 1);
  auto* at_1 = reinterpret_cast<uint8_t*>(shifted_odd.data()) + 1;
  std::memcpy(at_1, aligned.data(), aligned.size);

  // The magic, then nothing libfdt can read.
  std::vector<uint64_t> broken(16, 0);
  // Every header field after the magic stays 0, the total size and version included.
  fdt32_st(broken.data(), FDT_MAGIC);
  // A valid header whose structure block ends before any node.
  const std::vector<uint64_t> no_node = hand_made_tree({FDT_END});

  struct {
    const void* tree;
    const char* what;
  } const cases[] = {
      {nullptr, "no tree"},
      {tag_list, "a tag list"},
      {wrong_magic.data(), "a wrong magic"},
      {swapped_magic.data(), "the magic in the wrong byte order"},
      {broken.data(), "a broken tree behind the magic"},
      {no_node.data(), "a tree without a node"},
      {at_4, "a tree 4 bytes off an 8-byte boundary"},
      {at_1, "a tree at an odd address"},
  };
  for (const auto& c : cases)
    for (uint32_t guess : {0x00000000u, 0x80000000u, 0xf8000000u})
      EXPECT_EQ(guess, validate_ram_start(guess, c.tree)) << c.what << ", guess 0x" << std::hex << guess;
}

// The first cell counts even when the property is longer, while a property shorter than one cell
// is treated like a missing one and gives 1.
TEST(RootCellCount, FirstCellOfTheRootsPropertyOrOne) {
  const tree_copy odd = load_tree("odd_cell_counts");
  EXPECT_EQ(1u, root_cell_count(odd.data(), "#address-cells")) << "two bytes long";
  EXPECT_EQ(2u, root_cell_count(odd.data(), "#size-cells")) << "two cells long";
  EXPECT_EQ(1u, root_cell_count(odd.data(), "#interrupt-cells")) << "missing";
  // The two counts differ in this tree, so mixing up the property names would show.
  const tree_copy wide = load_tree("cells_2_1");
  EXPECT_EQ(2u, root_cell_count(wide.data(), "#address-cells"));
  EXPECT_EQ(1u, root_cell_count(wide.data(), "#size-cells"));
  // No root to be found.
  std::vector<uint64_t> broken(16, 0);
  // Only the magic is valid, so the lookup fails and the default of 1 is expected.
  fdt32_st(broken.data(), FDT_MAGIC);
  EXPECT_EQ(1u, root_cell_count(broken.data(), "#address-cells"));
}

// A count of 0 is read like 1 and a count of 3 like 2, so the result always fits 64 bits.
TEST(ReadBeCells, OneOrTwoBigEndianCellsAtAnyByteAddress) {
  // Starting at an odd address: the cells are read a byte at a time.
  const uint8_t bytes[] = {0xff, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11, 0x22, 0x33, 0x44};
  struct {
    uint32_t count;
    uint64_t expected;
  } const cases[] = {
      {0, 0x12345678},
      {1, 0x12345678},
      {2, 0x123456789abcdef0},
      {3, 0x123456789abcdef0},
  };
  // Skips the leading 0xff. For two cells the first becomes the upper half: 0x12345678 << 32 |
  // 0x9abcdef0. The bytes from 0x11 on would appear in the result if a third cell were read.
  for (const auto& c : cases) EXPECT_EQ(c.expected, read_be_cells(bytes + 1, c.count)) << "count " << c.count;
}

}  // namespace
