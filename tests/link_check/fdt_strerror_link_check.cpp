// Never run: it exists to be linked, with the one libfdt routine whose data
// would need relocating at run time.
#include <libfdt.h>

extern "C" [[gnu::section(".text.link_check_entry")]] const char* link_check_entry(int error) {
  return fdt_strerror(error);
}
