// Calls a cache routine with the start-up's register conventions
// (cache_routine_call.S).
#pragma once

#include <cstddef>
#include <cstdint>

struct cache_call {
  void (*routine)();
  uint32_t r0, r1;              // arguments
  uint32_t kernel_destination;  // r4, with the caches-not-yet-on flag in bit 0
  uint32_t out[4];              // r0-r3 after the call
  uint32_t held[4];             // r4-r7 after the call
  uint32_t sp_before, sp_after;
};
static_assert(offsetof(cache_call, r0) == 4 && offsetof(cache_call, kernel_destination) == 12 &&
              offsetof(cache_call, out) == 16 && offsetof(cache_call, held) == 32 &&
              offsetof(cache_call, sp_before) == 48 && offsetof(cache_call, sp_after) == 52);

// The values call_cache_routine puts in r5-r7, which every routine keeps.
inline constexpr uint32_t held_r5 = 0x05050505, held_r6 = 0x06060606, held_r7 = 0x07070707;

extern "C" void call_cache_routine(cache_call* call);

// The routines, as symbols of startup/cache_mmu.S.
extern "C" {
void start_caches();
void stop_caches();
void clean_caches_range();
void write_identity_sections();
void turn_on_v4_protection_unit();
void turn_on_v3_protection_unit();
void turn_on_v4_mmu();
void turn_on_v6_mmu();
void turn_on_fa526_mmu();
void turn_on_v7_mmu();
void turn_off_v4_protection_unit();
void turn_off_v3_protection_unit();
void turn_off_v4_mmu();
void turn_off_v7_mmu();
void clean_v4_protection_unit_cache();
void clean_fa526_caches();
void clean_v6_caches();
void clean_v7_caches();
void clean_v5tej_by_test();
void clean_v4_by_reading();
void clean_v3_cache();
}
