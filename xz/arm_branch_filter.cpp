#include "arm_branch_filter.h"

namespace xz {
namespace {

constexpr uint32_t bl_always = 0xEB;  // the top byte of BL with condition AL
constexpr uint32_t pipeline = 8;      // an A32 branch is relative to its address + 8

// The 24-bit word offset of a BL at byte `address`, from the absolute word
// target the encoder wrote there.
inline uint32_t relative_offset(uint32_t target_words, uint32_t address) {
  return (target_words - ((address + pipeline) >> 2)) & 0xFFFFFF;
}

}  // namespace

void arm_branch_decode(uint8_t* data, size_t size, uint32_t start) {
  if ((reinterpret_cast<uintptr_t>(data) & 3) != 0) {
    // Output that is not word-aligned (never the kernel's): byte by byte, as
    // word accesses may not be unaligned.
    for (size_t i = 0; i + 4 <= size; i += 4) {
      if (data[i + 3] != bl_always) continue;
      const uint32_t target = uint32_t{data[i + 2]} << 16 | uint32_t{data[i + 1]} << 8 | data[i];
      const uint32_t offset = relative_offset(target, start + static_cast<uint32_t>(i));
      data[i] = static_cast<uint8_t>(offset);
      data[i + 1] = static_cast<uint8_t>(offset >> 8);
      data[i + 2] = static_cast<uint8_t>(offset >> 16);
    }
    return;
  }
  // A word at a time, in the instructions' own (little-endian) order. The
  // test stays a branch, as it was byte by byte, rather than a rewrite
  // predicated on every word: BLs are about one word in twenty of ARM code
  // (5.5 % of the benchmark kernel), so the branch is mostly predicted
  // right, and the predicated form executes three more instructions on
  // each of the other nineteen.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "A32 code is read as little-endian words");
  uint32_t* p = static_cast<uint32_t*>(__builtin_assume_aligned(data, 4));
  uint32_t* const end = p + size / 4;
  // offset = target - (address + 8) / 4, with address = start + 4 * (p - data).
  const uint32_t bias = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) >> 2) - ((start + pipeline) >> 2);
  // The k-th word at p.
  const auto convert = [bias](uint32_t* p, uint32_t k, uint32_t w) {
    if (__builtin_expect(w >> 24 == bl_always, 0))
      p[k] = bl_always << 24 | ((w + bias - k - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) >> 2)) & 0xFFFFFF);
  };
  // Four words a step, loaded together, and one loop test for them. The
  // empty asm keeps p the one induction value: the compiler would otherwise
  // keep a counter for each word's address sum.
  for (uint32_t* const last = p + (end - p) / 4 * 4; p != last; p += 4) {
    asm("" : "+r"(p));
    uint32_t w[4];
    __builtin_memcpy(w, p, sizeof w);
    for (uint32_t k = 0; k < 4; ++k) convert(p, k, w[k]);
  }
  for (; p != end; ++p) convert(p, 0, *p);
}

}  // namespace xz
