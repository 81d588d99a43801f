// The random seed that the kernel receives as a configuration table under
// RNG_SEED_GUID, and reads of the firmware's random-number protocol.
#pragma once

#include "efi/base_types.h"

namespace stub {

// One EfiACPIReclaimMemory pool block: this head, then seed_size seed bytes.
// An earlier boot loader may have installed one in the same format.
struct rng_seed_record {
  uint32_t seed_size;
};
static_assert(sizeof(rng_seed_record) == 4);

inline uint8_t* rng_seed_bytes(rng_seed_record* record) {
  return reinterpret_cast<uint8_t*>(record) + sizeof(rng_seed_record);
}

// Bytes asked of EFI_RNG_PROTOCOL for the seed.
inline constexpr uint32_t rng_seed_protocol_bytes = 32;
// An earlier loader's seed is taken over only up to this size.
inline constexpr uint32_t rng_seed_merge_limit = 512;

// Installs a new seed record from, in this order: 32 bytes of the firmware's
// RNG, the "RandomSeed" variable (deleted once read) and the seed of an
// earlier loader's record, which is zeroed and freed once the new record is
// installed. Bytes that are not handed on are zeroed before they are freed.
// EFI_SUCCESS when installed; LocateProtocol's status when there is neither
// protocol nor variable; AllocatePool's status; else the status of the last
// firmware call. Warnings are printed; a record from before stays installed
// whenever no new one is.
EFI_STATUS install_rng_seed_table();

// length bytes of the firmware's default RNG algorithm into buffer.
// LocateProtocol's status, without touching buffer, when there is no RNG.
EFI_STATUS firmware_rng_read(uint32_t length, uint8_t* buffer);

}  // namespace stub
