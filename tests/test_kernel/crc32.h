// CRC-32 as zlib and xz compute it: reflected polynomial 0xEDB88320, initial
// value and final XOR all ones. Feed the data through crc32_update, in any
// number of calls, starting from CRC32_START; finish with crc32_finish.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t CRC32_START = 0xffffffffu;

uint32_t crc32_update(uint32_t state, const uint8_t* bytes, size_t count);

constexpr uint32_t crc32_finish(uint32_t state) { return state ^ 0xffffffffu; }
