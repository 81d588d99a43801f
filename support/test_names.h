// Included first into the run-time routines when they are built for unit
// tests: a Linux test program has its own C library and compiler run-time
// with these names, so ours take a prefix there.
#pragma once
#define memcpy quarn_memcpy
#define memmove quarn_memmove
#define memset quarn_memset
#define memcmp quarn_memcmp
#define memchr quarn_memchr
#define strlen quarn_strlen
#define strnlen quarn_strnlen
#define strcmp quarn_strcmp
#define strncmp quarn_strncmp
#define strrchr quarn_strrchr
#define strstr quarn_strstr
#define __aeabi_memcpy quarn___aeabi_memcpy
#define __aeabi_memcpy4 quarn___aeabi_memcpy4
#define __aeabi_memcpy8 quarn___aeabi_memcpy8
#define __aeabi_memmove quarn___aeabi_memmove
#define __aeabi_memmove4 quarn___aeabi_memmove4
#define __aeabi_memmove8 quarn___aeabi_memmove8
#define __aeabi_memset quarn___aeabi_memset
#define __aeabi_memset4 quarn___aeabi_memset4
#define __aeabi_memset8 quarn___aeabi_memset8
#define __aeabi_memclr quarn___aeabi_memclr
#define __aeabi_memclr4 quarn___aeabi_memclr4
#define __aeabi_memclr8 quarn___aeabi_memclr8
#define __aeabi_uidiv quarn___aeabi_uidiv
#define __aeabi_uidivmod quarn___aeabi_uidivmod
#define __aeabi_idiv quarn___aeabi_idiv
#define __aeabi_idivmod quarn___aeabi_idivmod
#define __aeabi_uldivmod quarn___aeabi_uldivmod
#define __aeabi_ldivmod quarn___aeabi_ldivmod
#define __stack_chk_guard quarn___stack_chk_guard
#define __stack_chk_fail quarn___stack_chk_fail
