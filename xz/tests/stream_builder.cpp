/*
 * Assembles an .xz stream in memory in file order: stream header, blocks, index, footer.
 * build_stream appends to one growing vector and takes each block and index CRC32 over bytes
 * already there, so sizes and flags must be in place before their checksum. As it writes the
 * blocks it notes their sizes, which the index then lists. The filter and stored-chunk helpers
 * make the pieces that a caller puts into a built_block.
 */
#include "stream_builder.h"

namespace {

uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
  }
  return ~crc;
}

void put_le32(bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Seven bits per byte, lowest first, the top bit set while more follow: 300 becomes 0xAC 0x02.
void put_vli(bytes& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

void pad4(bytes& out, size_t from) {
  while ((out.size() - from) % 4) out.push_back(0);
}

}  // namespace

bytes build_stream(uint8_t check, const std::vector<built_block>& blocks, uint8_t footer_flags0) {
  const size_t check_size = check == 0x01 ? 4 : 0;
  bytes out = {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, check};
  put_le32(out, crc32(out.data() + 6, 2));
  std::vector<std::pair<uint64_t, uint64_t>> records;
  for (const built_block& b : blocks) {
    const size_t start = out.size();
    out.push_back(0);  // size, filled in below
    const uint8_t size_flags = (b.header_compressed_size ? 0x40 : 0) | (b.header_uncompressed_size ? 0x80 : 0);
    out.push_back(static_cast<uint8_t>((b.filters - 1) | size_flags | b.extra_flags));
    if (b.header_compressed_size) put_vli(out, *b.header_compressed_size);
    if (b.header_uncompressed_size) put_vli(out, *b.header_uncompressed_size);
    out.insert(out.end(), b.filter_flags.begin(), b.filter_flags.end());
    while ((out.size() - start + 4) % 4) out.push_back(0);
    const size_t header_size = out.size() - start + 4;
    // header_size includes the CRC32 still to come. A lone three-byte filter entry gives 5 bytes,
    // padded to 8, 12 with the CRC32, so the size byte is 2.
    out[start] = static_cast<uint8_t>(header_size / 4 - 1);
    put_le32(out, crc32(out.data() + start, header_size - 4));
    out.insert(out.end(), b.data.begin(), b.data.end());
    pad4(out, start);
    if (check_size) put_le32(out, crc32(b.output.data(), b.output.size()));
    // The index wants the block's size without its padding, so pad4's bytes are not counted.
    records.push_back({header_size + b.data.size() + check_size, b.output.size()});
  }
  const size_t index = out.size();
  out.push_back(0);
  put_vli(out, records.size());
  for (const auto& r : records) {
    put_vli(out, r.first);
    put_vli(out, r.second);
  }
  pad4(out, index);
  put_le32(out, crc32(out.data() + index, out.size() - index));
  const uint32_t backward = static_cast<uint32_t>((out.size() - index) / 4 - 1);
  bytes footer_fields;
  put_le32(footer_fields, backward);
  footer_fields.push_back(footer_flags0);
  footer_fields.push_back(check);
  // The CRC32 precedes the fields it covers, hence the separate vector.
  put_le32(out, crc32(footer_fields.data(), footer_fields.size()));
  out.insert(out.end(), footer_fields.begin(), footer_fields.end());
  out.push_back('Y');
  out.push_back('Z');
  return out;
}

bytes lzma2_filter(uint8_t dict_byte) { return {0x21, 0x01, dict_byte}; }

bytes arm_then_lzma2_filter(uint8_t dict_byte) { return {0x07, 0x00, 0x21, 0x01, dict_byte}; }

bytes stored_lzma2(const bytes& output) {
  bytes out;
  for (size_t at = 0; at < output.size(); at += 65536) {
    const size_t n = std::min<size_t>(65536, output.size() - at);
    // Only the first chunk resets the dictionary. Sizes are stored less one, high byte first:
    // 65536 becomes 0xFF 0xFF. Empty output yields just the end marker.
    out.push_back(at == 0 ? 0x01 : 0x02);
    out.push_back(static_cast<uint8_t>((n - 1) >> 8));
    out.push_back(static_cast<uint8_t>(n - 1));
    out.insert(out.end(), output.begin() + at, output.begin() + at + n);
  }
  out.push_back(0x00);
  return out;
}
