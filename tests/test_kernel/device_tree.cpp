/*
 * Searches a flattened device tree in place for a PL011 UART, without building a copy. find_pl011
 * has open_tree check the header and compute the block bounds, then steps through the structure
 * block token by token. note_property records what matters about the node being read, and
 * settle_node judges that node once its properties are complete. One address_space per open level
 * is kept, because a node's "reg" is laid out by the cell counts of its parent.
 */
#include "device_tree.h"

#include <stddef.h>

namespace {

constexpr uint32_t FDT_BEGIN_NODE = 1;
constexpr uint32_t FDT_END_NODE = 2;
constexpr uint32_t FDT_PROP = 3;
constexpr uint32_t FDT_NOP = 4;
constexpr uint32_t FDT_END = 9;
constexpr uint32_t LAST_VERSION_READ = 17;
constexpr int MAX_DEPTH = 16;

uint8_t read_byte(uint32_t address) { return *reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)); }

// Assembling single bytes works at any alignment and whatever the CPU's byte order: d0 0d fe ed
// gives 0xd00dfeed.
uint32_t read_be32(uint32_t address) {
  return static_cast<uint32_t>(read_byte(address)) << 24 | static_cast<uint32_t>(read_byte(address + 1)) << 16 |
         static_cast<uint32_t>(read_byte(address + 2)) << 8 | read_byte(address + 3);
}

// Absolute bounds of the two blocks the walk reads.
struct tree_blocks {
  uint32_t struct_begin, struct_end;
  uint32_t strings_begin, strings_end;
};

// Subtracts instead of adding because offset + size can wrap: 0x10 and 0xfffffff8 add up to 8,
// which would pass for a small block.
bool block_fits(uint32_t offset, uint32_t size, uint32_t totalsize) {
  return offset <= totalsize && size <= totalsize - offset;
}

bool open_tree(uint32_t tree, tree_blocks* blocks) {
  tree_header_words header = read_tree_header(tree);
  // The totalsize limit keeps tree + totalsize within 32 bits, so the absolute bounds computed
  // below cannot wrap.
  if (header.magic != FDT_MAGIC || header.totalsize > UINT32_MAX - tree) return false;
  uint32_t off_struct = read_be32(tree + 8), off_strings = read_be32(tree + 12);
  uint32_t version = read_be32(tree + 20), last_compatible = read_be32(tree + 24);
  uint32_t size_strings = read_be32(tree + 32), size_struct = read_be32(tree + 36);
  // The structure block's size field exists only from version 17 on, so older trees are refused.
  if (version < LAST_VERSION_READ || last_compatible > LAST_VERSION_READ) return false;
  if (!block_fits(off_struct, size_struct, header.totalsize) || !block_fits(off_strings, size_strings, header.totalsize))
    return false;
  *blocks = {tree + off_struct, tree + off_struct + size_struct, tree + off_strings, tree + off_strings + size_strings};
  return true;
}

// The bytes at `address`, up to `end`, spell `text` followed by a NUL.
bool holds_text(uint32_t address, uint32_t end, const char* text) {
  for (;; ++address, ++text) {
    // Running out of bytes before the NUL counts as a mismatch, even when all the text so far
    // agreed.
    if (address >= end) return false;
    uint8_t c = read_byte(address);
    if (c != static_cast<uint8_t>(*text)) return false;
    if (c == 0) return true;
  }
}

// A property value that is a list of NUL-terminated texts holds `text`.
bool list_holds(uint32_t value, uint32_t length, const char* text) {
  uint32_t end = value + length;
  while (value < end) {
    if (holds_text(value, end, text)) return true;
    while (value < end && read_byte(value) != 0) ++value;
    // Steps over the NUL to the next text. An unterminated last text leaves value one past end,
    // which also ends the loop.
    ++value;
  }
  return false;
}

// What a node tells about the addresses of its children.
struct address_space {
  uint32_t address_cells;
  uint32_t size_cells;
  bool cpu_addresses;  // children's "reg" values are CPU addresses
};

// The properties seen so far of the node being read.
struct uart_candidate {
  bool unsettled;  // properties not yet judged
  bool pl011;
  bool okay;
  // reg is the address of the value inside the tree, not the decoded number; reg_length 0 means no
  // usable "reg".
  uint32_t reg, reg_length;
};

// Decodes only the first address in "reg". With 2 address cells and 1 size cell the value needs 12
// bytes, the first word must be 0, and the base is the second word.
bool decode_reg(const address_space& parent, const uart_candidate& node, uint32_t* base) {
  if (parent.address_cells < 1 || parent.address_cells > 2 || parent.size_cells > 2) return false;
  if (node.reg_length < 4 * (parent.address_cells + parent.size_cells)) return false;
  if (parent.address_cells == 2 && read_be32(node.reg) != 0) return false;
  *base = read_be32(node.reg + 4 * (parent.address_cells - 1));
  return true;
}

// Properties come before subnodes, so a node's properties are complete at
// its first subnode or at its end, whichever comes first.
bool settle_node(const address_space* spaces, int depth, uart_candidate* node, uint32_t* base) {
  if (!node->unsettled) return false;
  // Each node is judged once. After a subnode has ended, node still holds the subnode's
  // properties, and the parent's end token would otherwise judge them as the parent's.
  node->unsettled = false;
  return depth >= 1 && node->pl011 && node->okay && node->reg_length != 0 && spaces[depth - 1].cpu_addresses &&
         decode_reg(spaces[depth - 1], *node, base);
}

void note_property(const tree_blocks& blocks, uint32_t name, uint32_t value, uint32_t length, address_space* spaces,
                   int depth, uart_candidate* node) {
  uint32_t end = blocks.strings_end;
  if (holds_text(name, end, "compatible")) {
    node->pl011 = list_holds(value, length, "arm,pl011");
  } else if (holds_text(name, end, "status")) {
    node->okay = holds_text(value, value + length, "okay") || holds_text(value, value + length, "ok");
  } else if (holds_text(name, end, "reg")) {
    node->reg = value;
    node->reg_length = length;
  } else if (holds_text(name, end, "#address-cells") && length == 4) {
    spaces[depth].address_cells = read_be32(value);
  } else if (holds_text(name, end, "#size-cells") && length == 4) {
    spaces[depth].size_cells = read_be32(value);
  } else if (holds_text(name, end, "ranges") && length == 0 && depth > 0) {
    // An empty "ranges" passes addresses through unchanged, so the children's are CPU addresses
    // only if this node's own are. Without it the flag stays false below the root.
    spaces[depth].cpu_addresses = spaces[depth - 1].cpu_addresses;
  }
}

}  // namespace

tree_header_words read_tree_header(uint32_t address) { return {read_be32(address), read_be32(address + 4)}; }

// Writes *base only when it returns true.
bool find_pl011(uint32_t tree, uint32_t* base) {
  tree_blocks blocks;
  if (!open_tree(tree, &blocks)) return false;
  address_space spaces[MAX_DEPTH];
  uart_candidate node{};
  int depth = -1;
  uint32_t at = blocks.struct_begin;
  while (blocks.struct_end - at >= 4) {
    uint32_t token = read_be32(at);
    at += 4;
    if (token == FDT_BEGIN_NODE) {
      // The new node starts inside the one being read, so that one is judged before depth and node
      // move on.
      if (settle_node(spaces, depth, &node, base)) return true;
      // The root has depth 0, so depths 0 to 15 fit in spaces; a deeper node ends the search with
      // false.
      if (++depth == MAX_DEPTH) return false;
      // The defaults of the device-tree standard.
      spaces[depth] = {2, 1, depth == 0};
      // okay starts out true because a node without "status" counts as enabled.
      node = {true, false, true, 0, 0};
      while (at < blocks.struct_end && read_byte(at) != 0) ++at;
      if (at >= blocks.struct_end) return false;
      // Skips the name's NUL and pads to a multiple of 4: a NUL at 0x1005 or at 0x1007 continues
      // at 0x1008.
      at = (at + 4) & ~3u;
    } else if (token == FDT_END_NODE) {
      if (depth < 0) return false;
      if (settle_node(spaces, depth, &node, base)) return true;
      --depth;
    } else if (token == FDT_PROP) {
      if (depth < 0 || blocks.struct_end - at < 8) return false;
      uint32_t length = read_be32(at), name_offset = read_be32(at + 4), value = at + 8;
      // Compares length with the room left, since value + length could wrap for a corrupt length.
      if (length > blocks.struct_end - value || name_offset >= blocks.strings_end - blocks.strings_begin) return false;
      note_property(blocks, blocks.strings_begin + name_offset, value, length, spaces, depth, &node);
      at = value + ((length + 3) & ~3u);
      // The padding can reach past the block even when the value fits: a length of 5 advances by
      // 8.
      if (at > blocks.struct_end) return false;
    } else if (token == FDT_END) {
      return false;
    } else if (token != FDT_NOP) {
      return false;  // a token that does not belong in a tree
    }
  }
  return false;
}
