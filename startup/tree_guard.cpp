/*
 * Accepts a pointer only by its tree magic, then tests two half-open ranges for overlap.
 */
#include "tree_guard.h"

#include <libfdt.h>

extern "C" int stretch_covers_boot_tree(const void* tree, uint32_t start, uint32_t end) {
  if (tree == nullptr || fdt_magic(tree) != FDT_MAGIC) return 0;
  // In 64 bits, a tree of 0x20 bytes at 0xfffffff0 ends at 0x100000010 instead of wrapping to
  // 0x10.
  const uint64_t tree_start = reinterpret_cast<uintptr_t>(tree);
  const uint64_t tree_end = tree_start + fdt_totalsize(tree);
  return tree_start < end && start < tree_end;
}
