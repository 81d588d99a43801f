// The probability model of LZMA: every adaptive bit probability that the
// range decoder uses, 11-bit values in 16-bit slots.
#pragma once

#include <stdint.h>

namespace xz {

inline constexpr int lzma_states = 12;
inline constexpr int lzma_pos_states_max = 16;        // 1 << pb, pb at most 4
inline constexpr int lzma_literal_coders_max = 16;    // 1 << (lc + lp), LZMA2 keeps lc + lp <= 4
inline constexpr int lzma_literal_coder_size = 0x300; // plain tree 0x100 + matched trees 0x200
inline constexpr int lzma_len_low_bits = 3;
inline constexpr int lzma_len_mid_bits = 3;
inline constexpr int lzma_len_high_bits = 8;
inline constexpr int lzma_dist_states = 4;            // match lengths 2, 3, 4 and 5 or more
inline constexpr int lzma_dist_slot_bits = 6;
inline constexpr int lzma_dist_model_start = 4;       // slots below code the distance itself
inline constexpr int lzma_dist_model_end = 14;        // slots from here use direct bits + align
inline constexpr int lzma_full_distances = 1 << (lzma_dist_model_end / 2);
inline constexpr int lzma_align_bits = 4;
inline constexpr uint32_t lzma_match_len_min = 2;

inline constexpr int prob_bits = 11;
inline constexpr uint16_t prob_init = 1 << (prob_bits - 1);  // one half

struct lzma_length_model {
  uint16_t choice;   // 0: low tree
  uint16_t choice2;  // 0: mid tree, 1: high tree
  uint16_t low[lzma_pos_states_max][1 << lzma_len_low_bits];
  uint16_t mid[lzma_pos_states_max][1 << lzma_len_mid_bits];
  uint16_t high[1 << lzma_len_high_bits];
};

struct lzma_model {
  uint16_t is_match[lzma_states][lzma_pos_states_max];
  uint16_t is_rep[lzma_states];
  uint16_t is_rep0[lzma_states];
  uint16_t is_rep1[lzma_states];
  uint16_t is_rep2[lzma_states];
  uint16_t is_rep0_long[lzma_states][lzma_pos_states_max];
  uint16_t dist_slot[lzma_dist_states][1 << lzma_dist_slot_bits];
  // Reverse trees of the slots 4 to 13, packed one after the other.
  uint16_t dist_special[lzma_full_distances - lzma_dist_model_end];
  uint16_t dist_align[1 << lzma_align_bits];
  lzma_length_model match_len;
  lzma_length_model rep_len;
  uint16_t literal[lzma_literal_coders_max][lzma_literal_coder_size];
};

inline constexpr int lzma_model_probabilities = 1846 + lzma_literal_coders_max * lzma_literal_coder_size;
static_assert(sizeof(lzma_model) == 2 * lzma_model_probabilities, "the model is nothing but probabilities");
static_assert(sizeof(lzma_model) == 28268);

}  // namespace xz
