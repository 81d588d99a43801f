#include "lzma2_decoder.h"

#include "runtime.h"

namespace xz {
namespace {

// Control bytes of a chunk header.
constexpr uint8_t end_of_data = 0x00;
constexpr uint8_t stored_with_dictionary_reset = 0x01;
constexpr uint8_t stored = 0x02;
constexpr uint8_t lzma_chunk = 0x80;  // bits 5-6: reset level, bits 0-4: size bits 16-20

// Reset levels of an LZMA chunk, each including the ones below it.
constexpr uint32_t reset_state = 1;
constexpr uint32_t reset_properties = 2;
constexpr uint32_t reset_dictionary = 3;

// The sizes in a chunk's header, from the bytes after its control byte.
size_t stored_size(const uint8_t* sizes) { return load_be16(sizes) + 1; }
size_t lzma_unpacked_size(uint8_t control, const uint8_t* sizes) {
  return ((size_t{control} & 0x1F) << 16) + load_be16(sizes) + 1;
}
size_t lzma_packed_size(const uint8_t* sizes) { return load_be16(sizes + 2) + 1; }

void reset_dictionary_at(lzma2_decoder& d, output_window& out) {
  out.dict_start = out.pos;
  d.need_dictionary_reset = false;
  // A new dictionary needs an LZMA chunk that sets properties before any
  // LZMA data.
  d.need_properties = true;
}

xz_ret copy_stored(input_cursor& in, output_window& out) {
  if (bytes_left(in) < 2) return XZ_DATA_ERROR;
  const size_t size = stored_size(in.next);
  in.next += 2;
  if (bytes_left(in) < size) return XZ_DATA_ERROR;
  if (room_left(out) < size) return out.limit_error;
  memcpy(out.pos, in.next, size);
  in.next += size;
  out.pos += size;
  return XZ_OK;
}

xz_ret decode_lzma(lzma2_decoder& d, uint8_t control, input_cursor& in, output_window& out) {
  const uint32_t reset = (control >> 5) & 3;
  if (reset == reset_dictionary)
    reset_dictionary_at(d, out);
  else if (d.need_dictionary_reset)
    return XZ_DATA_ERROR;

  constexpr size_t header_rest = 4;  // after the control byte, without the properties byte
  if (bytes_left(in) < header_rest) return XZ_DATA_ERROR;
  const size_t unpacked = lzma_unpacked_size(control, in.next);
  const size_t packed = lzma_packed_size(in.next);
  in.next += header_rest;

  if (reset >= reset_properties) {
    if (in.next == in.end) return XZ_DATA_ERROR;
    if (!lzma_set_properties(d.lzma, *in.next++)) return XZ_DATA_ERROR;
    d.need_properties = false;
  } else if (d.need_properties) {
    return XZ_DATA_ERROR;
  }
  if (reset >= reset_state) lzma_reset_state(d.lzma);

  if (bytes_left(in) < packed) return XZ_DATA_ERROR;
  if (room_left(out) < unpacked) return out.limit_error;
  const xz_ret ret = lzma_decode_chunk(d.lzma, in.next, packed, out, unpacked);
  in.next += packed;
  return ret;
}

}  // namespace

bool lzma2_dictionary_size(uint8_t properties, uint32_t& dict_size) {
  constexpr uint8_t max_supported = 39;
  if (properties > max_supported) return false;
  // 0 gives 2 << 11 = 4 KiB, 1 gives 3 << 11 = 6 KiB, and 39 gives 3 << 30 = 3 GiB, which still
  // fits 32 bits.
  dict_size = (2u | (properties & 1u)) << (properties / 2 + 11);
  return true;
}

void lzma2_start(lzma2_decoder& d, uint32_t dict_size) {
  d.lzma.dict_size = dict_size;
  d.need_dictionary_reset = true;
  d.need_properties = true;
}

xz_ret lzma2_decode(lzma2_decoder& d, input_cursor& in, output_window& out) {
  for (;;) {
    if (in.next == in.end) return XZ_DATA_ERROR;
    const uint8_t control = *in.next++;
    xz_ret ret;
    if (control == end_of_data) return XZ_OK;
    if (control >= lzma_chunk) {
      ret = decode_lzma(d, control, in, out);
    } else if (control == stored_with_dictionary_reset || control == stored) {
      if (control == stored_with_dictionary_reset)
        reset_dictionary_at(d, out);
      else if (d.need_dictionary_reset)
        return XZ_DATA_ERROR;
      ret = copy_stored(in, out);
    } else {
      // Control bytes 0x03 to 0x7F name no chunk type.
      return XZ_DATA_ERROR;
    }
    if (ret != XZ_OK) return ret;
  }
}

size_t lzma2_data_size(const uint8_t* data, const uint8_t* end, size_t& unpacked) {
  // The longest chunk header without its properties byte, which is skipped
  // unread. Valid data hold at least this many bytes from the start of any
  // chunk but the end marker: a stored chunk has four or more, and the end
  // marker follows.
  constexpr size_t header_read = 5;
  unpacked = 0;
  for (const uint8_t* p = data; p != end;) {
    const uint8_t control = *p;
    if (control == end_of_data) return static_cast<size_t>(p + 1 - data);
    if (control > stored && control < lzma_chunk) return 0;
    if (static_cast<size_t>(end - p) < header_read) return 0;
    size_t chunk;
    if (control >= lzma_chunk) {
      unpacked += lzma_unpacked_size(control, p + 1);
      chunk = header_read + (((control >> 5) & 3) >= reset_properties) + lzma_packed_size(p + 1);
    } else {
      const size_t size = stored_size(p + 1);
      unpacked += size;
      chunk = 3 + size;  // the control byte, two size bytes, the data
    }
    if (chunk >= static_cast<size_t>(end - p)) return 0;
    p += chunk;
  }
  return 0;
}

}  // namespace xz
