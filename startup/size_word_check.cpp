// The index walk, in step with the image inspector's (tools/inspect_image.py):
// the same fields, in the same order, refused for the same reasons.
#include "size_word_check.h"

#include "crc32.h"
#include "xz.h"

namespace {

constexpr uint32_t stream_header_bytes = 12;
constexpr uint32_t stream_footer_bytes = 12;
constexpr uint32_t vli_max_bytes = 9;

uint32_t read_le32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// One variable-length integer of the index at *p, which must end before
// `limit`; *p moves past it. False when it runs past the limit, is longer
// than nine bytes, or is not in its shortest encoding.
bool read_vli(const uint8_t** p, const uint8_t* limit, uint64_t* value) {
  uint64_t result = 0;
  for (uint32_t i = 0; i < vli_max_bytes; ++i) {
    if (*p + i >= limit) return false;
    const uint8_t byte = (*p)[i];
    result |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) {
      if (byte == 0 && i != 0) return false;
      *p += i + 1;
      *value = result;
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int kernel_size_word_matches_index(const uint8_t* stream, const uint8_t* size_word) {
  const uintptr_t length = static_cast<uintptr_t>(size_word - stream);
  if (size_word < stream || length < stream_header_bytes + stream_footer_bytes + 8) return 0;
  const uint8_t* footer = size_word - stream_footer_bytes;
  if (footer[10] != 'Y' || footer[11] != 'Z') return 0;
  xz_crc32_init();
  if (xz::crc32_update(0, footer + 4, 6) != read_le32(footer)) return 0;

  // (backward size + 1) * 4 bytes of index, between the header and the footer.
  const uint32_t backward = read_le32(footer + 4);
  const uintptr_t room = static_cast<uintptr_t>(footer - stream) - stream_header_bytes;
  if (backward >= room / 4) return 0;
  const uint8_t* index = footer - (backward + 1) * 4;
  if (index[0] != 0) return 0;
  const uint8_t* p = index + 1;
  uint64_t count;
  if (!read_vli(&p, footer, &count)) return 0;
  uint64_t blocks_bytes = 0;
  uint64_t uncompressed = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t unpadded, size;
    if (!read_vli(&p, footer, &unpadded) || !read_vli(&p, footer, &size)) return 0;
    // Each VLI is below 2^63; sums that pass the room or 4 GiB end the walk
    // before they could wrap.
    blocks_bytes += (unpadded + 3) & ~uint64_t{3};
    uncompressed += size;
    if (blocks_bytes > room || uncompressed > 0xffffffff) return 0;
  }
  while (static_cast<uintptr_t>(p - index) % 4 != 0) {
    if (p >= footer || *p != 0) return 0;
    ++p;
  }
  if (p + 4 != footer) return 0;
  if (xz::crc32_update(0, index, static_cast<size_t>(p - index)) != read_le32(p)) return 0;
  // The blocks fill the room from the stream header to the index.
  if (stream + stream_header_bytes + blocks_bytes != index) return 0;
  return uncompressed == read_le32(size_word);
}
