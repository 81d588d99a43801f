// The run-time routines under the names they carry in unit tests.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {
void* quarn_memcpy(void*, const void*, size_t);
void* quarn_memmove(void*, const void*, size_t);
void* quarn_memset(void*, int, size_t);
int quarn_memcmp(const void*, const void*, size_t);
void* quarn_memchr(const void*, int, size_t);
size_t quarn_strlen(const char*);
size_t quarn_strnlen(const char*, size_t);
int quarn_strcmp(const char*, const char*);
int quarn_strncmp(const char*, const char*, size_t);
char* quarn_strrchr(const char*, int);
char* quarn_strstr(const char*, const char*);
void quarn___aeabi_memcpy4(void*, const void*, size_t);
void quarn___aeabi_memset(void*, size_t, int);
void quarn___aeabi_memclr8(void*, size_t);
void quarn___aeabi_memmove(void*, const void*, size_t);
}

// The division entry points return in several registers; these wrappers
// call them as the compiler would and hand back both results.
struct div32_result { uint32_t quotient, remainder; };
struct div64_result { uint64_t quotient, remainder; };
div32_result call_uidivmod(uint32_t n, uint32_t d);
div32_result call_idivmod(int32_t n, int32_t d);
uint32_t call_uidiv(uint32_t n, uint32_t d);
int32_t call_idiv(int32_t n, int32_t d);
div64_result call_uldivmod(uint64_t n, uint64_t d);
div64_result call_ldivmod(int64_t n, int64_t d);

// How many times the zero-divisor report ran.
extern int division_by_zero_reports;
