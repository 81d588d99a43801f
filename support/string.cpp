// String routines; every comparison is by unsigned bytes.
#include "runtime.h"

extern "C" {

size_t strlen(const char* s) {
  const char* p = s;
  while (*p) ++p;
  return static_cast<size_t>(p - s);
}

// The count is tested before the byte is read, so text of max bytes needs no terminator: "abc"
// with max 2 gives 2.
size_t strnlen(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

// Testing *x alone for the NUL is enough: if b ends first, the bytes differ and the loop stops.
int strcmp(const char* a, const char* b) {
  auto* x = reinterpret_cast<const uint8_t*>(a);
  auto* y = reinterpret_cast<const uint8_t*>(b);
  while (*x && *x == *y) ++x, ++y;
  return *x - *y;
}

int strncmp(const char* a, const char* b, size_t n) {
  auto* x = reinterpret_cast<const uint8_t*>(a);
  auto* y = reinterpret_cast<const uint8_t*>(b);
  for (; n; --n, ++x, ++y) {
    if (*x != *y) return *x - *y;
    // The bytes are equal here, so one test finds the end of both strings.
    if (!*x) break;
  }
  return 0;
}

char* strrchr(const char* s, int c) {
  const char* found = nullptr;
  const char ch = static_cast<char>(c);
  for (;; ++s) {
    // Compared before the end test, so a search for 0 finds the terminator.
    if (*s == ch) found = s;
    if (!*s) return const_cast<char*>(found);
  }
}

char* strstr(const char* haystack, const char* needle) {
  const size_t length = strlen(needle);
  if (length == 0) return const_cast<char*>(haystack);
  for (; *haystack; ++haystack)
    if (*haystack == *needle && strncmp(haystack, needle, length) == 0) return const_cast<char*>(haystack);
  return nullptr;
}

}  // extern "C"
