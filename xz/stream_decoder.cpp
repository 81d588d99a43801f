// The .xz container around LZMA2: stream header, blocks, index and footer,
// decoded in one call with the whole stream in memory. The block headers
// and the index are parsed straight from the input, so nothing but the LZMA2
// state needs to persist between the pieces.
#include "arm_branch_filter.h"
#include "crc32.h"
#include "input_cursor.h"
#include "lzma2_decoder.h"
#include "xz.h"

struct alignas(8) xz_dec {
  xz::lzma2_decoder lzma2;
};

namespace xz {

// Within the 29,720 bytes the start-up plans for the decoder.
inline constexpr size_t heap_budget = 29720;
static_assert(sizeof(xz_dec) <= heap_budget);
static_assert(sizeof(xz_dec) == 28312 || sizeof(void*) != 4, "one heap block of 28,312 bytes on the target");

namespace {

constexpr uint8_t header_magic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr uint8_t footer_magic[2] = {'Y', 'Z'};
constexpr size_t stream_header_size = 12;
constexpr size_t stream_footer_size = 12;

constexpr uint8_t check_none = 0x00;
constexpr uint8_t check_crc32 = 0x01;
constexpr size_t crc32_size = 4;

constexpr uint8_t block_flags_filter_count = 0x03;  // number of filters - 1
constexpr uint8_t block_flags_reserved = 0x3C;
constexpr uint8_t block_flags_compressed_size = 0x40;
constexpr uint8_t block_flags_uncompressed_size = 0x80;
constexpr uint64_t filter_arm = 0x07;
constexpr uint64_t filter_lzma2 = 0x21;

constexpr uint8_t index_indicator = 0x00;

// The ARM filter and the check run over the finished output of a block in
// pieces of this size, so that each piece is converted and summed while it
// is in the cache.
constexpr size_t finish_piece = 64 * 1024;
static_assert(finish_piece % 4 == 0, "pieces keep the filter's word alignment");

bool skip_zero_padding(input_cursor& in, const uint8_t* aligned_from) {
  while ((in.next - aligned_from) & 3) {
    if (in.next == in.end || *in.next != 0) return false;
    ++in.next;
  }
  return true;
}

struct stream_flags {
  uint8_t bytes[2];
  size_t check_size;
};

xz_ret decode_stream_header(input_cursor& in, stream_flags& flags) {
  const size_t avail = bytes_left(in);
  for (size_t i = 0; i < sizeof header_magic && i < avail; ++i)
    if (in.next[i] != header_magic[i]) return XZ_FORMAT_ERROR;
  if (avail < stream_header_size) return XZ_DATA_ERROR;
  const uint8_t* f = in.next + sizeof header_magic;
  if (crc32_update(0, f, 2) != load_le32(f + 2)) return XZ_DATA_ERROR;
  if (f[0] != 0 || (f[1] & 0xF0) != 0) return XZ_OPTIONS_ERROR;
  if (f[1] != check_none && f[1] != check_crc32) return XZ_OPTIONS_ERROR;
  flags.bytes[0] = f[0];
  flags.bytes[1] = f[1];
  flags.check_size = f[1] == check_crc32 ? crc32_size : 0;
  in.next += stream_header_size;
  return XZ_OK;
}

struct block_header {
  size_t size;
  bool has_compressed_size;
  bool has_uncompressed_size;
  uint64_t compressed_size;
  uint64_t uncompressed_size;
  bool arm_filter;
  uint32_t dict_size;
};

size_t block_header_size(const uint8_t* block) { return (size_t{block[0]} + 1) * 4; }

xz_ret decode_block_header(input_cursor& in, block_header& h) {
  const uint8_t* start = in.next;
  h.size = block_header_size(start);
  if (bytes_left(in) < h.size) return XZ_DATA_ERROR;
  if (crc32_update(0, start, h.size - crc32_size) != load_le32(start + h.size - crc32_size)) return XZ_DATA_ERROR;

  const uint8_t flags = start[1];
  if (flags & block_flags_reserved) return XZ_OPTIONS_ERROR;
  input_cursor fields{start + 2, start + h.size - crc32_size};
  h.has_compressed_size = flags & block_flags_compressed_size;
  h.has_uncompressed_size = flags & block_flags_uncompressed_size;
  if (h.has_compressed_size && (!read_vli(fields, h.compressed_size) || h.compressed_size == 0))
    return XZ_DATA_ERROR;
  if (h.has_uncompressed_size && !read_vli(fields, h.uncompressed_size)) return XZ_DATA_ERROR;

  // Supported chains: LZMA2 alone, or the ARM filter then LZMA2.
  const unsigned filters = (flags & block_flags_filter_count) + 1u;
  if (filters > 2) return XZ_OPTIONS_ERROR;
  h.arm_filter = false;
  for (unsigned i = 0; i < filters; ++i) {
    uint64_t id;
    uint64_t properties_size;
    if (!read_vli(fields, id) || !read_vli(fields, properties_size)) return XZ_DATA_ERROR;
    if (properties_size > bytes_left(fields)) return XZ_DATA_ERROR;
    if (i + 1 < filters) {
      if (id != filter_arm || properties_size != 0) return XZ_OPTIONS_ERROR;
      h.arm_filter = true;
    } else {
      if (id != filter_lzma2 || properties_size != 1) return XZ_OPTIONS_ERROR;
      if (!lzma2_dictionary_size(fields.next[0], h.dict_size)) return XZ_OPTIONS_ERROR;
    }
    fields.next += properties_size;
  }
  // Header padding: anything but zeros would be a field we do not know.
  for (; fields.next != fields.end; ++fields.next)
    if (*fields.next != 0) return XZ_OPTIONS_ERROR;
  in.next += h.size;
  return XZ_OK;
}

// Undoes the ARM filter over a block's output, if the block used it, and
// returns the CRC32 of the result.
uint32_t finish_block_output(uint8_t* data, size_t size, bool arm_filter) {
  uint32_t crc = 0;
  for (size_t done = 0; done < size; done += finish_piece) {
    const size_t piece = size - done < finish_piece ? size - done : finish_piece;
    if (arm_filter) arm_branch_decode(data + done, piece, static_cast<uint32_t>(done));
    crc = crc32_update(crc, data + done, piece);
  }
  return crc;
}

xz_ret decode_block(lzma2_decoder& lzma2, const stream_flags& flags, input_cursor& in, output_window& out) {
  block_header h;
  xz_ret ret = decode_block_header(in, h);
  if (ret != XZ_OK) return ret;

  const uint8_t* data_start = in.next;
  input_cursor data = in;
  if (h.has_compressed_size) {
    if (h.compressed_size > bytes_left(in)) return XZ_DATA_ERROR;
    data.end = data.next + h.compressed_size;
  }
  // The block starts with an empty dictionary; its output must stay within
  // the room and, when the header gives it, within the uncompressed size.
  output_window window{out.pos, out.pos, out.limit, XZ_BUF_ERROR};
  if (h.has_uncompressed_size && h.uncompressed_size <= room_left(out)) {
    window.limit = out.pos + h.uncompressed_size;
    window.limit_error = XZ_DATA_ERROR;
  }
  lzma2_start(lzma2, h.dict_size);
  ret = lzma2_decode(lzma2, data, window);
  if (ret != XZ_OK) return ret;

  const size_t compressed = static_cast<size_t>(data.next - data_start);
  const size_t uncompressed = static_cast<size_t>(window.pos - out.pos);
  if (h.has_compressed_size && compressed != h.compressed_size) return XZ_DATA_ERROR;
  if (h.has_uncompressed_size && uncompressed != h.uncompressed_size) return XZ_DATA_ERROR;
  in.next = data.next;
  if (!skip_zero_padding(in, data_start)) return XZ_DATA_ERROR;
  if (bytes_left(in) < flags.check_size) return XZ_DATA_ERROR;

  // Every match of the block has been copied, and the next block starts
  // with a new dictionary, so the output is no longer needed as dictionary
  // and the filter may change it in place.
  const uint32_t crc = finish_block_output(out.pos, uncompressed, h.arm_filter);
  if (flags.check_size == crc32_size && crc != load_le32(in.next)) return XZ_DATA_ERROR;
  in.next += flags.check_size;
  out.pos = window.pos;
  return XZ_OK;
}

// The index lists every block's unpadded size (header + compressed data +
// check) and uncompressed size. Each record is compared with the block it
// describes, whose sizes are read again from its header and its chunk
// headers (all of them accepted as the block decoded): exact, whatever a
// forger chooses, and in no memory but a pointer to the block. The blocks
// lie from `blocks` up to the index.
xz_ret decode_index(input_cursor& in, const uint8_t* blocks, size_t check_size, size_t& index_size) {
  const uint8_t* start = in.next++;  // the indicator, already seen
  uint64_t count;
  if (!read_vli(in, count)) return XZ_DATA_ERROR;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t unpadded;
    uint64_t uncompressed;
    if (!read_vli(in, unpadded) || !read_vli(in, uncompressed)) return XZ_DATA_ERROR;
    // The walk stays within the blocks whatever their bytes hold.
    const size_t left = static_cast<size_t>(start - blocks);
    if (left == 0) return XZ_DATA_ERROR;  // more records than blocks
    const size_t header = block_header_size(blocks);
    if (header >= left) return XZ_DATA_ERROR;
    size_t block_uncompressed;
    const size_t compressed = lzma2_data_size(blocks + header, start, block_uncompressed);
    const size_t block_unpadded = header + compressed + check_size;
    const size_t block_padded = (block_unpadded + 3) & ~size_t{3};
    if (compressed == 0 || block_padded > left) return XZ_DATA_ERROR;
    if (unpadded != block_unpadded || uncompressed != block_uncompressed) return XZ_DATA_ERROR;
    blocks += block_padded;
  }
  if (blocks != start) return XZ_DATA_ERROR;  // fewer records than blocks
  if (!skip_zero_padding(in, start)) return XZ_DATA_ERROR;
  if (bytes_left(in) < crc32_size) return XZ_DATA_ERROR;
  if (crc32_update(0, start, static_cast<size_t>(in.next - start)) != load_le32(in.next)) return XZ_DATA_ERROR;
  in.next += crc32_size;
  index_size = static_cast<size_t>(in.next - start);
  return XZ_OK;
}

xz_ret decode_stream_footer(input_cursor& in, const stream_flags& flags, size_t index_size) {
  if (bytes_left(in) < stream_footer_size) return XZ_DATA_ERROR;
  const uint8_t* f = in.next;
  if (f[10] != footer_magic[0] || f[11] != footer_magic[1]) return XZ_DATA_ERROR;
  if (crc32_update(0, f + 4, 6) != load_le32(f)) return XZ_DATA_ERROR;
  // Backward size: the index size in 4-byte units, minus one.
  if ((uint64_t{load_le32(f + 4)} + 1) * 4 != index_size) return XZ_DATA_ERROR;
  if (f[8] != flags.bytes[0] || f[9] != flags.bytes[1]) return XZ_DATA_ERROR;
  in.next += stream_footer_size;
  return XZ_OK;
}

xz_ret decode_stream(lzma2_decoder& lzma2, input_cursor& in, output_window& out) {
  stream_flags flags;
  xz_ret ret = decode_stream_header(in, flags);
  if (ret != XZ_OK) return ret;
  const uint8_t* const blocks = in.next;
  for (;;) {
    if (in.next == in.end) return XZ_DATA_ERROR;
    if (*in.next == index_indicator) break;
    ret = decode_block(lzma2, flags, in, out);
    if (ret != XZ_OK) return ret;
  }
  size_t index_size;
  ret = decode_index(in, blocks, flags.check_size, index_size);
  if (ret != XZ_OK) return ret;
  ret = decode_stream_footer(in, flags, index_size);
  return ret == XZ_OK ? XZ_STREAM_END : ret;
}

}  // namespace
}  // namespace xz

extern "C" {

struct xz_dec* xz_dec_init(enum xz_mode mode, uint32_t) {
  if (mode != XZ_SINGLE) return nullptr;
  return static_cast<xz_dec*>(heap_alloc(static_cast<int32_t>(sizeof(xz_dec))));
}

enum xz_ret xz_dec_run(struct xz_dec* s, struct xz_buf* b) {
  const size_t in_pos = b->in_pos < b->in_size ? b->in_pos : b->in_size;
  xz::input_cursor in{b->in + in_pos, b->in + b->in_size};

  const size_t out_pos = b->out_pos < b->out_size ? b->out_pos : b->out_size;
  uint8_t* const out_start = b->out + out_pos;
  // A room that would pass the top of the address space (a caller's
  // "as much as there is" size) ends there rather than wrapping past it.
  size_t room = b->out_size - out_pos;
  const uintptr_t to_top = UINTPTR_MAX - reinterpret_cast<uintptr_t>(out_start);
  if (room > to_top) room = to_top;
  xz::output_window out{out_start, out_start, out_start + room, XZ_BUF_ERROR};

  const xz_ret ret = xz::decode_stream(s->lzma2, in, out);
  if (ret == XZ_STREAM_END) {
    b->in_pos = static_cast<size_t>(in.next - b->in);
    b->out_pos = static_cast<size_t>(out.pos - b->out);
  }
  return ret;
}

void xz_dec_end(struct xz_dec* s) {
  if (s) heap_free(s);
}

}  // extern "C"
