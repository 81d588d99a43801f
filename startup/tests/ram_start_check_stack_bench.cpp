// Prints how much stack validate_ram_start takes, libfdt's calls included:
// it runs on the start-up's 4 KiB stack. Each run gets a fresh stack filled
// with a pattern; the lowest byte that changed marks the depth reached.
//   ram_start_check_stack_bench TREE.dtb GUESS...
#include <ucontext.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "ram_start_check.h"

namespace {

constexpr size_t stack_bytes = 64 * 1024;
constexpr uint8_t paint = 0xa5;

ucontext_t caller, callee;
const void* run_tree;
uint32_t run_guess, run_result;

void run() { run_result = validate_ram_start(run_guess, run_tree); }

// The bytes of `stack` that one call used.
size_t stack_used(uint8_t* stack) {
  std::memset(stack, paint, stack_bytes);
  getcontext(&callee);
  callee.uc_stack.ss_sp = stack;
  callee.uc_stack.ss_size = stack_bytes;
  callee.uc_link = &caller;
  makecontext(&callee, run, 0);
  swapcontext(&caller, &callee);
  size_t untouched = 0;
  while (untouched < stack_bytes && stack[untouched] == paint) ++untouched;
  return stack_bytes - untouched;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TREE.dtb GUESS...\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    std::fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 2;
  }
  std::vector<uint64_t> tree(bytes.size() / 8 + 1);
  std::memcpy(tree.data(), bytes.data(), bytes.size());

  std::vector<uint64_t> stack(stack_bytes / 8);
  auto* base = reinterpret_cast<uint8_t*>(stack.data());
  for (int i = 2; i < argc; ++i) {
    run_tree = tree.data();
    run_guess = static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 0));
    const size_t used = stack_used(base);
    // makecontext's own entry frame is counted too: a few words.
    std::printf("%s guess 0x%08x -> 0x%08x: %zu bytes of stack\n", argv[1], run_guess, run_result, used);
  }
  return 0;
}
