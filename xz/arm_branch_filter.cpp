#include "arm_branch_filter.h"

namespace xz {

void arm_branch_decode(uint8_t* data, size_t size, uint32_t start) {
  constexpr uint8_t bl_always = 0xEB;  // the top byte of BL with condition AL
  constexpr uint32_t pipeline = 8;     // an A32 branch is relative to its address + 8
  for (size_t i = 0; i + 4 <= size; i += 4) {
    if (data[i + 3] != bl_always) continue;
    const uint32_t target = (uint32_t{data[i + 2]} << 16 | uint32_t{data[i + 1]} << 8 | data[i]) << 2;
    const uint32_t offset = (target - (start + static_cast<uint32_t>(i) + pipeline)) >> 2;
    data[i] = static_cast<uint8_t>(offset);
    data[i + 1] = static_cast<uint8_t>(offset >> 8);
    data[i + 2] = static_cast<uint8_t>(offset >> 16);
  }
}

}  // namespace xz
