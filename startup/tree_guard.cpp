#include "tree_guard.h"

namespace {

constexpr uint32_t tree_magic = 0xd00dfeed;

uint32_t read_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

extern "C" int stretch_covers_boot_tree(const void* tree, uint32_t start, uint32_t end) {
  if (tree == nullptr) return 0;
  const auto* header = static_cast<const uint8_t*>(tree);
  if (read_be32(header) != tree_magic) return 0;
  const uint64_t tree_start = reinterpret_cast<uintptr_t>(tree);
  const uint64_t tree_end = tree_start + read_be32(header + 4);
  return tree_start < end && start < tree_end;
}
