// CRC32 as the .xz format uses it (IEEE 802.3, reflected), over the table that
// xz_crc32_init fills.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace xz {

// The CRC32 of data continued from crc, the CRC32 of what came before it
// (0 for a fresh start).
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace xz
