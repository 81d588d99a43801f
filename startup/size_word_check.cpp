// The index walk, in step with the image inspector's (tools/inspect_image.py):
// the same fields of the footer and the index, in the same order, refused
// for the same reasons. The inspector also holds the stream to the image's
// layout (one block, its stream and block headers), which the road leaves
// to the decoder.
#include "size_word_check.h"

#include "crc32.h"
#include "input_cursor.h"
#include "xz.h"

namespace {

constexpr uint32_t stream_header_bytes = 12;
constexpr uint32_t stream_footer_bytes = 12;

}  // namespace

extern "C" int kernel_size_word_matches_index(const uint8_t* stream, const uint8_t* size_word) {
  const uintptr_t length = static_cast<uintptr_t>(size_word - stream);
  if (size_word < stream || length < stream_header_bytes + stream_footer_bytes + 8) return 0;
  const uint8_t* footer = size_word - stream_footer_bytes;
  if (footer[10] != 'Y' || footer[11] != 'Z') return 0;
  xz_crc32_init();
  if (xz::crc32_update(0, footer + 4, 6) != xz::load_le32(footer)) return 0;

  // (backward size + 1) * 4 bytes of index, between the header and the footer.
  const uint32_t backward = xz::load_le32(footer + 4);
  const uintptr_t room = static_cast<uintptr_t>(footer - stream) - stream_header_bytes;
  if (backward >= room / 4) return 0;
  const uint8_t* index = footer - (backward + 1) * 4;
  if (index[0] != 0) return 0;
  xz::input_cursor records{index + 1, footer};
  uint64_t count;
  if (!xz::read_vli(records, count)) return 0;
  uint64_t blocks_bytes = 0;
  uint64_t uncompressed = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t unpadded, size;
    if (!xz::read_vli(records, unpadded) || !xz::read_vli(records, size)) return 0;
    // Each VLI is below 2^63; sums that pass the room or 4 GiB end the walk
    // before they could wrap.
    blocks_bytes += (unpadded + 3) & ~uint64_t{3};
    uncompressed += size;
    if (blocks_bytes > room || uncompressed > 0xffffffff) return 0;
  }
  const uint8_t* p = records.next;
  while (static_cast<uintptr_t>(p - index) % 4 != 0) {
    if (p >= footer || *p != 0) return 0;
    ++p;
  }
  if (p + 4 != footer) return 0;
  if (xz::crc32_update(0, index, static_cast<size_t>(p - index)) != xz::load_le32(p)) return 0;
  // The blocks fill the room from the stream header to the index.
  if (stream + stream_header_bytes + blocks_bytes != index) return 0;
  return uncompressed == xz::load_le32(size_word);
}
