// Cores of the integer-division routines, called by the run-time ABI entry
// points in divide_entry.S.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t divide_u32(uint32_t n, uint32_t d, uint32_t* remainder);
uint64_t divide_u64(uint64_t n, uint64_t d, uint64_t* remainder);
int32_t divide_s32(int32_t n, int32_t d, int32_t* remainder);
int64_t divide_s64(int64_t n, int64_t d, int64_t* remainder);

#ifdef __cplusplus
}
#endif
