// Never run: it exists to be linked.
#include <libfdt.h>

extern "C" {
[[gnu::section(".text.link_check_entry")]] int link_check_entry(void* tree, void* room, int size) {
  int result = fdt_check_header(tree);
  result += fdt_path_offset(tree, "/chosen");
  int length;
  result += fdt_getprop(tree, 0, "reg", &length) != nullptr;
  result += fdt_open_into(tree, room, size);
  // The length 6 is the five letters of "quiet" plus its NUL, which a device tree string property
  // includes.
  result += fdt_setprop(room, 0, "bootargs", "quiet", 6);
  result += fdt_next_node(room, 0, nullptr);
  result += fdt_pack(room);
  result += fdt_create_empty_tree(room, size);
  // The divisor is known only at run time, so an ARM target without a divide instruction needs the
  // unsigned division routine to link.
  return result + static_cast<int>(reinterpret_cast<uintptr_t>(tree) / static_cast<unsigned>(size));
}
}
