#include "lzma_decoder.h"

#include "runtime.h"

namespace xz {
namespace {

constexpr uint32_t range_top = 1u << 24;  // below this the range takes in another input byte
constexpr int move_bits = 5;              // how fast a probability adapts

// A decoded bit consumes at most one input byte: the range never falls below
// 2^16 (the smallest probability is 31/2048 of a range of at least 2^24), so
// one shift by 8 restores it. The longest symbol is a match with the longest
// distance: is_match, is_rep, 10 length bits, 6 slot bits, 26 direct bits and
// 4 align bits.
constexpr ptrdiff_t max_symbol_input = 1 + 1 + 10 + 6 + 26 + 4;

// The ARM-state asm of bit_into and direct_bits writes these as immediates:
// #11, #5, #2048 and #0x1000000.
static_assert(prob_bits == 11 && move_bits == 5 && range_top == 0x1000000, "the asm immediates follow these");

// The part of the decoder that changes with every symbol.
struct chunk_registers {
  uint32_t range;
  uint32_t code;
  const uint8_t* next;  // input
  uint8_t* pos;         // output
  uint32_t state;
  uint32_t rep0, rep1, rep2, rep3;
};

// What stays fixed while one chunk decodes.
struct chunk_bounds {
  lzma_model& m;
  const uint8_t* dict_start;
  uint8_t* out_end;  // the chunk's last output byte + 1
  uint32_t lc;
  uint32_t lp_mask;
  uint32_t pb_mask;
  uint32_t dict_size;
};

// Decodes symbols until the chunk's output is complete or the input passes
// `limit`. Input is read without bounds tests: the caller keeps at least
// max_symbol_input readable bytes past `limit`, so a symbol that starts at or
// before it reads nothing outside (see lzma_decode_chunk).
//
// Invariants between symbols: range >= range_top; dict_start <= pos <=
// out_end; whenever state >= 7 (the last symbol was a match), rep0 is a
// distance that stays inside the dictionary, so the matched-literal byte
// pos[-rep0 - 1] can be read without a test.
struct symbol_decoder {
  chunk_registers r;
  const chunk_bounds& b;
  const uint8_t* limit;

  [[gnu::always_inline]] void normalize() {
    // As a test of the top byte: one instruction on ARM.
    if ((r.range & ~(range_top - 1)) == 0) {
      r.range <<= 8;
      r.code = (r.code << 8) | *r.next++;
    }
  }

  // One bit for the decoder's own branches (is_match, is_rep, ...).
  [[gnu::always_inline]] bool decision(uint16_t& p) {
    const uint32_t bound = (r.range >> prob_bits) * p;
    if (r.code < bound) {
      r.range = bound;
      p = static_cast<uint16_t>(p + (((1u << prob_bits) - p) >> move_bits));
      normalize();
      return false;
    }
    r.range -= bound;
    r.code -= bound;
    p = static_cast<uint16_t>(p - (p >> move_bits));
    normalize();
    return true;
  }

  // One bit as a value, inside the bit trees, where the outcome is close to a
  // coin toss: selects, which become conditional instructions on ARM, not
  // branches, so nothing is mispredicted.
  [[gnu::always_inline]] uint32_t bit(uint16_t& p) {
    const uint32_t prob = p;
    uint32_t bound = (r.range >> prob_bits) * prob;
    // The compiler would rebuild the differences below as multiply-subtracts
    // from the product's factors, each a copy and a multiply more.
    asm("" : "+r"(bound));
    const bool one = r.code >= bound;
    const uint32_t code_one = r.code - bound;
    const uint32_t range_one = r.range - bound;
    const uint32_t prob_one = prob - (prob >> move_bits);
    const uint32_t prob_zero = prob + (((1u << prob_bits) - prob) >> move_bits);
    r.code = one ? code_one : r.code;
    r.range = one ? range_one : bound;
    p = static_cast<uint16_t>(one ? prob_one : prob_zero);
    normalize();
    return one;
  }

  // symbol = symbol * 2 + the next bit, the bit decoded as bit() does. In
  // ARM state written out, fourteen instructions of which nine are
  // conditional: the carry of the comparison is the bit and goes into symbol
  // with one add, and the range test needs no zero register. The compiler's
  // form of the same selects costs five to six instructions more per bit.
  // Keeps range >= range_top, as normalize() does; takes in at most one
  // input byte (next advances past it); clobbers the flags and two scratch
  // registers (bound, t). ARMv4 instructions only; mul keeps its
  // destination apart from its first operand, which processors before ARMv6
  // require. The input byte it may read is a memory operand of the asm, so
  // that a store to it (the tail copy) stays before the asm wherever the
  // compiler places or inlines the symbol loop.
  [[gnu::always_inline]] void bit_into(uint16_t& p, uint32_t& symbol) {
#if defined(__arm__) && !defined(__thumb__)
    uint32_t prob = p;
    uint32_t bound;
    uint32_t t;
    asm(".syntax unified\n\t"  // GCC hands inline asm over in divided syntax
        "lsr     %[bound], %[range], #11\n\t"
        "mul     %[bound], %[prob], %[bound]\n\t"
        "cmp     %[code], %[bound]\n\t"
        "subhs   %[code], %[code], %[bound]\n\t"
        "subhs   %[range], %[range], %[bound]\n\t"
        "movlo   %[range], %[bound]\n\t"
        "subhs   %[prob], %[prob], %[prob], lsr #5\n\t"
        "rsblo   %[t], %[prob], #2048\n\t"
        "addlo   %[prob], %[prob], %[t], lsr #5\n\t"
        "adc     %[symbol], %[symbol], %[symbol]\n\t"
        "cmp     %[range], #0x1000000\n\t"
        "lsllo   %[range], %[range], #8\n\t"
        "ldrblo  %[t], [%[next]], #1\n\t"
        "orrlo   %[code], %[t], %[code], lsl #8"
        : [range] "+r"(r.range), [code] "+r"(r.code), [symbol] "+r"(symbol), [prob] "+r"(prob),
          [next] "+r"(r.next), [bound] "=&r"(bound), [t] "=&r"(t)
        : "m"(*r.next)
        : "cc");
    p = static_cast<uint16_t>(prob);
#else
    symbol = (symbol << 1) | bit(p);
#endif
  }

  // A tree's probabilities stay addressed from one register: the compiler
  // would fold the tree's place in the model into every load, and on ARM
  // that offset is an instruction of its own for each bit.
  [[gnu::always_inline]] static void keep_base(uint16_t*& probs) { asm("" : "+r"(probs)); }

  // A bit tree of `bits` levels, most significant bit first; probs[1..] hold it.
  [[gnu::always_inline]] uint32_t tree(uint16_t* probs, int bits) {
    keep_base(probs);
    uint32_t symbol = 1;
    for (int i = 0; i < bits; ++i) bit_into(probs[symbol], symbol);
    return symbol - (1u << bits);
  }

  // A bit tree read least significant bit first, at probs[base + 1 ..].
  [[gnu::always_inline]] uint32_t reverse_tree(uint16_t* probs, uint32_t base, uint32_t bits) {
    keep_base(probs);
    uint32_t node = 1;
    uint32_t value = 0;
    for (uint32_t i = 0; i < bits; ++i) {
      bit_into(probs[base + node], node);
      value |= (node & 1) << i;
    }
    return value;
  }

  // Bits of probability one half, most significant first. In ARM state
  // written out as for bit_into: the carry is the bit, and the range test is
  // predicated rather than a branch. Each step keeps range >= range_top and
  // takes in at most one input byte; it clobbers the flags and one scratch
  // register (t). The input byte it may read is a memory operand, as in
  // bit_into.
  [[gnu::always_inline]] uint32_t direct_bits(uint32_t count) {
    uint32_t value = 0;
    do {
#if defined(__arm__) && !defined(__thumb__)
      uint32_t t;
      asm(".syntax unified\n\t"
          "lsr     %[range], %[range], #1\n\t"
          "cmp     %[code], %[range]\n\t"
          "subhs   %[code], %[code], %[range]\n\t"
          "adc     %[value], %[value], %[value]\n\t"
          "cmp     %[range], #0x1000000\n\t"
          "lsllo   %[range], %[range], #8\n\t"
          "ldrblo  %[t], [%[next]], #1\n\t"
          "orrlo   %[code], %[t], %[code], lsl #8"
          : [range] "+r"(r.range), [code] "+r"(r.code), [value] "+r"(value), [next] "+r"(r.next), [t] "=&r"(t)
          : "m"(*r.next)
          : "cc");
#else
      r.range >>= 1;
      const uint32_t one = r.code >= r.range;
      r.code -= r.range & (0u - one);
      value = (value << 1) | one;
      normalize();
#endif
    } while (--count != 0);
    return value;
  }

  [[gnu::always_inline]] size_t dict_bytes() const { return static_cast<size_t>(r.pos - b.dict_start); }

  [[gnu::always_inline]] uint32_t length(lzma_length_model& lm, uint32_t pos_state) {
    if (!decision(lm.choice)) return lzma_match_len_min + tree(lm.low[pos_state], lzma_len_low_bits);
    if (!decision(lm.choice2))
      return lzma_match_len_min + (1u << lzma_len_low_bits) + tree(lm.mid[pos_state], lzma_len_mid_bits);
    return lzma_match_len_min + (1u << lzma_len_low_bits) + (1u << lzma_len_mid_bits) +
           tree(lm.high, lzma_len_high_bits);
  }

  // The distance of a new match, minus one.
  [[gnu::always_inline]] uint32_t distance(uint32_t len) {
    const uint32_t len_state = len < lzma_match_len_min + lzma_dist_states ? len - lzma_match_len_min
                                                                           : lzma_dist_states - 1;
    const uint32_t slot = tree(b.m.dist_slot[len_state], lzma_dist_slot_bits);
    if (slot < lzma_dist_model_start) return slot;
    const uint32_t footer_bits = (slot >> 1) - 1;
    const uint32_t dist = (2 | (slot & 1)) << footer_bits;
    // The reverse trees of the slots below lzma_dist_model_end follow each
    // other in dist_special: the tree of `slot` has its node 1 at dist - slot.
    if (slot < lzma_dist_model_end) return dist + reverse_tree(b.m.dist_special, dist - slot - 1, footer_bits);
    return dist + (direct_bits(footer_bits - lzma_align_bits) << lzma_align_bits) +
           reverse_tree(b.m.dist_align, 0, lzma_align_bits);
  }

  [[gnu::always_inline]] void literal() {
    const uint32_t prev = r.pos != b.dict_start ? r.pos[-1] : 0;
    uint16_t* probs =
        b.m.literal[((static_cast<uint32_t>(dict_bytes()) & b.lp_mask) << b.lc) + (prev >> (8 - b.lc))];
    keep_base(probs);
    uint32_t symbol = 1;
    if (r.state < 7) {
#pragma GCC unroll 8
      for (int i = 0; i < 8; ++i) bit_into(probs[symbol], symbol);
    } else {
      // The byte at rep0 predicts this one bit by bit: while they agree, the
      // bits come from the tree for the match byte's next bit (offset 0x100
      // or 0x200); from the first disagreement on, `offset` is 0 and the
      // plain tree takes over.
      uint32_t match_byte = r.pos[-static_cast<ptrdiff_t>(r.rep0) - 1];
      uint32_t offset = 0x100;
#pragma GCC unroll 8
      for (int i = 0; i < 8; ++i) {
        match_byte <<= 1;
        const uint32_t match_bit = match_byte & offset;
        bit_into(probs[offset + match_bit + symbol], symbol);
        const uint32_t one = symbol & 1;
        offset &= match_bit ^ (one - 1);
      }
    }
    *r.pos++ = static_cast<uint8_t>(symbol);
    r.state = r.state < 4 ? 0 : r.state < 10 ? r.state - 3 : r.state - 6;
  }

  // Copies len bytes from rep0 + 1 back; the caller has checked both the
  // distance and that len bytes fit below out_end.
  [[gnu::always_inline]] void copy_match(uint32_t len) {
    uint8_t* dst = r.pos;
    const uint8_t* src = dst - r.rep0 - 1;
    uint8_t* const end = dst + len;
#if !defined(__arm__)
    // Hosts without strict alignment: eight bytes a step, as the source is
    // at least eight bytes behind, so every step reads bytes already
    // written; the last may write up to seven bytes past `end`, still inside
    // this chunk's output, where later symbols overwrite them before
    // anything reads them.
    if (r.rep0 >= 7 && b.out_end - end >= 8) {
      do {
        __builtin_memcpy(dst, src, 8);
        dst += 8;
        src += 8;
      } while (dst < end);
      r.pos = end;
      return;
    }
#endif
    if (r.rep0 >= 7 && b.out_end - end >= 8 && src - b.dict_start >= 3) {
      // Aligned words only (with the MMU off an unaligned word access
      // faults). Four bytes one by one bring dst to a word boundary; then
      // whole words, from the aligned words around the source shifted
      // together where source and destination are not aligned alike. The
      // source is at least eight bytes behind, so every word read holds
      // bytes already written, and none lies before the dictionary (the
      // first starts at most two bytes before src). Everything written lies
      // below dst + 8 or end + 3, whichever is higher (the word loop runs at
      // least once): at most six bytes past `end`, for the shortest match,
      // still inside this chunk's output, where later symbols overwrite them
      // before anything reads them.
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      dst[3] = src[3];
      const size_t step = 4 - (reinterpret_cast<uintptr_t>(dst) & 3);
      dst += step;
      src += step;
      uint32_t* d = static_cast<uint32_t*>(__builtin_assume_aligned(dst, 4));
      const uint32_t misalign = reinterpret_cast<uintptr_t>(src) & 3;
      const uint32_t* s = static_cast<const uint32_t*>(__builtin_assume_aligned(src - misalign, 4));
      if (misalign == 0) {
        do *d++ = *s++;
        while (reinterpret_cast<uint8_t*>(d) < end);
      } else {
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the shifts join words in little-endian order");
        const uint32_t low = 8 * misalign;
        const uint32_t high = 32 - low;
        uint32_t word = *s++;
        do {
          const uint32_t next = *s++;
          *d++ = word >> low | next << high;
          word = next;
        } while (reinterpret_cast<uint8_t*>(d) < end);
      }
    } else {
      do *dst++ = *src++;
      while (dst != end);
    }
    r.pos = end;
  }

  // XZ_OK when the output is complete or the input has passed `limit`.
  [[gnu::always_inline]] xz_ret run() {
    lzma_model& m = b.m;
    while (r.pos != b.out_end) {
      if (r.next > limit) return XZ_OK;
      const uint32_t pos_state = static_cast<uint32_t>(dict_bytes()) & b.pb_mask;
      if (!decision(m.is_match[r.state][pos_state])) {
        literal();
        continue;
      }
      uint32_t len;
      if (!decision(m.is_rep[r.state])) {
        len = length(m.match_len, pos_state);
        r.rep3 = r.rep2;
        r.rep2 = r.rep1;
        r.rep1 = r.rep0;
        r.rep0 = distance(len);
        r.state = r.state < 7 ? 7 : 10;
        // Also refuses the end-of-payload marker (distance 2^32), which
        // LZMA2 chunks never contain.
        if (r.rep0 >= b.dict_size) return XZ_DATA_ERROR;
      } else {
        if (!decision(m.is_rep0[r.state])) {
          if (!decision(m.is_rep0_long[r.state][pos_state])) {
            // A single byte from rep0.
            if (r.rep0 >= dict_bytes()) return XZ_DATA_ERROR;
            r.state = r.state < 7 ? 9 : 11;
            *r.pos = r.pos[-static_cast<ptrdiff_t>(r.rep0) - 1];
            ++r.pos;
            continue;
          }
        } else {
          uint32_t dist;
          if (!decision(m.is_rep1[r.state])) {
            dist = r.rep1;
          } else {
            if (!decision(m.is_rep2[r.state])) {
              dist = r.rep2;
            } else {
              dist = r.rep3;
              r.rep3 = r.rep2;
            }
            r.rep2 = r.rep1;
          }
          r.rep1 = r.rep0;
          r.rep0 = dist;
        }
        len = length(m.rep_len, pos_state);
        r.state = r.state < 7 ? 8 : 11;
      }
      if (r.rep0 >= dict_bytes()) return XZ_DATA_ERROR;
      // A match never runs on into the next chunk.
      if (len > static_cast<size_t>(b.out_end - r.pos)) return XZ_DATA_ERROR;
      copy_match(len);
    }
    return XZ_OK;
  }
};

// The one copy of the symbol loop. It works on copies of the registers and
// bounds, which then live in processor registers: the output stores could
// alias anything behind a pointer, so values there would be reloaded after
// every byte written.
[[gnu::noinline]] xz_ret decode_symbols(chunk_registers& regs, const chunk_bounds& bounds, const uint8_t* limit) {
  const chunk_bounds b = bounds;
  symbol_decoder dec{regs, b, limit};
  const xz_ret ret = dec.run();
  regs = dec.r;
  return ret;
}

}  // namespace

bool lzma_set_properties(lzma_decoder& d, uint8_t properties) {
  constexpr uint32_t max_properties = (4 * 5 + 4) * 9 + 8;
  if (properties > max_properties) return false;
  const uint32_t pb = properties / 45;
  const uint32_t lp = properties % 45 / 9;
  const uint32_t lc = properties % 9;
  if (lc + lp > 4) return false;
  d.lc = lc;
  d.lp_mask = (1u << lp) - 1;
  d.pb_mask = (1u << pb) - 1;
  return true;
}

void lzma_reset_state(lzma_decoder& d) {
  // The model is nothing but probabilities (see lzma_model.h): one fill.
  uint16_t* const probs = reinterpret_cast<uint16_t*>(&d.model);
  for (int i = 0; i < lzma_model_probabilities; ++i) probs[i] = prob_init;
  d.state = 0;
  for (uint32_t& rep : d.rep) rep = 0;
}

xz_ret lzma_decode_chunk(lzma_decoder& d, const uint8_t* in, size_t in_size, output_window& out,
                         size_t out_size) {
  // The range coder starts with a zero byte and the first four code bytes.
  constexpr size_t range_coder_start = 5;
  if (in_size < range_coder_start || in[0] != 0) return XZ_DATA_ERROR;
  const chunk_bounds bounds{d.model, out.dict_start, out.pos + out_size, d.lc, d.lp_mask, d.pb_mask,
                            d.dict_size};
  chunk_registers regs{0xFFFFFFFF,
                       uint32_t{in[1]} << 24 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 8 | in[4],
                       in + range_coder_start,
                       out.pos,
                       d.state,
                       d.rep[0],
                       d.rep[1],
                       d.rep[2],
                       d.rep[3]};

  // One copy of the symbol decoder for the whole chunk: it runs over the
  // input itself while a whole symbol's worth of bytes is left, then over a
  // copy of the last bytes followed by zeros. A valid chunk never reads the
  // zeros, since it ends exactly at its last byte.
  const uint8_t* const in_end = in + in_size;
  const uint8_t* limit = in_size - range_coder_start > max_symbol_input ? in_end - max_symbol_input : in;
  uint8_t tail[2 * max_symbol_input];
  bool in_tail = false;
  size_t rest = 0;  // input bytes copied to the tail
  xz_ret ret = XZ_OK;
  for (;;) {
    if (regs.next <= limit) ret = decode_symbols(regs, bounds, limit);
    if (ret != XZ_OK || regs.pos == bounds.out_end || in_tail) break;
    // Fewer than max_symbol_input bytes are left (or the chunk is that
    // short), so they and the zeros fill at most the tail.
    rest = static_cast<size_t>(in_end - regs.next);
    for (size_t i = 0; i < sizeof tail; ++i) tail[i] = i < rest ? regs.next[i] : 0;
    regs.next = tail;
    limit = tail + rest;
    in_tail = true;
  }
  // Output left to decode means the input ran out.
  if (ret == XZ_OK && regs.pos != bounds.out_end) ret = XZ_DATA_ERROR;
  const bool input_used_up = in_tail ? regs.next == tail + rest : regs.next == in_end;

  out.pos = regs.pos;
  d.state = regs.state;
  d.rep[0] = regs.rep0;
  d.rep[1] = regs.rep1;
  d.rep[2] = regs.rep2;
  d.rep[3] = regs.rep3;
  if (ret != XZ_OK) return ret;
  // A chunk ends where its compressed size says, with the range coder
  // flushed to a zero code.
  if (!input_used_up || regs.code != 0) return XZ_DATA_ERROR;
  return XZ_OK;
}

}  // namespace xz
