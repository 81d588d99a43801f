// Just enough of the flattened device tree to tell whether r2 points at one
// and to find the UART to print on. Every read is a byte read, so a pointer
// to anything at all is safe to look at with the MMU off.
#pragma once

#include <stdint.h>

constexpr uint32_t FDT_MAGIC = 0xd00dfeed;

struct tree_header_words {
  uint32_t magic;      // big-endian word 0, whatever it holds
  uint32_t totalsize;  // big-endian word 1
};

tree_header_words read_tree_header(uint32_t address);

// The first node, in structure order, that is compatible with "arm,pl011",
// has no "status" other than "okay" or "ok", and whose "reg" address is a
// CPU address below 4 GiB: its parents are the root or buses with an empty
// "ranges". A UART behind a translating bus is passed over rather than
// translated. False when the tree is not a well-formed version 17 tree or
// names no such UART.
bool find_pl011(uint32_t tree, uint32_t* base);
