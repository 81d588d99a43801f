// Writes .xz streams around given LZMA2 data, with every size, padding and
// CRC32 that the format asks for, so that tests can vary one field at a
// time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "test_files.h"

struct built_block {
  unsigned filters;     // number of filters in filter_flags
  bytes filter_flags;   // the List of Filter Flags as it goes into the header
  bytes data;           // compressed data, e.g. LZMA2 chunks and the end marker
  bytes output;         // what the data decodes to (for the check and the index)
  uint8_t extra_flags = 0;
  // Sizes for the block header to declare, whatever the data holds; the
  // index always lists the real ones.
  std::optional<uint64_t> header_compressed_size = std::nullopt;
  std::optional<uint64_t> header_uncompressed_size = std::nullopt;
};

// The stream footer repeats the header's flags; footer_flags0 replaces the
// first of them (reserved, zero in the header) in the footer alone.
bytes build_stream(uint8_t check, const std::vector<built_block>& blocks, uint8_t footer_flags0 = 0);

// LZMA2 alone with the given dictionary byte, or the ARM filter first.
bytes lzma2_filter(uint8_t dict_byte);
bytes arm_then_lzma2_filter(uint8_t dict_byte);
// LZMA2 data of stored chunks holding `output`, with a dictionary reset first.
bytes stored_lzma2(const bytes& output);
