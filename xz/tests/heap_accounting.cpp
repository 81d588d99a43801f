#include "heap_accounting.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "xz.h"

namespace {

heap_figures figures{};
int failure_countdown = -1;

// Each block carries its size in front, so heap_free can account for it.
constexpr size_t header = 16;

}  // namespace

heap_figures heap_snapshot() { return figures; }

void heap_reset_figures() {
  figures.blocks = 0;
  figures.bytes = 0;
  figures.largest_block = 0;
}

void heap_fail_after(int successes) { failure_countdown = successes; }

extern "C" void* heap_alloc(int32_t size) {
  if (size < 0) return nullptr;
  if (failure_countdown == 0) return nullptr;
  if (failure_countdown > 0) --failure_countdown;
  auto* raw = static_cast<unsigned char*>(std::malloc(header + static_cast<size_t>(size)));
  if (!raw) return nullptr;
  const size_t n = static_cast<size_t>(size);
  std::memcpy(raw, &n, sizeof n);
  // Fresh memory full of a pattern, so nothing relies on zeroed blocks.
  std::memset(raw + header, 0xA5, n);
  ++figures.live_blocks;
  figures.live_bytes += n;
  ++figures.blocks;
  figures.bytes += n;
  if (n > figures.largest_block) figures.largest_block = n;
  return raw + header;
}

extern "C" void heap_free(void* p) {
  if (!p) return;
  auto* raw = static_cast<unsigned char*>(p) - header;
  size_t n;
  std::memcpy(&n, raw, sizeof n);
  --figures.live_blocks;
  figures.live_bytes -= n;
  std::free(raw);
}
