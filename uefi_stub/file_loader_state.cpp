// The firmware interface that the file loader finds once and keeps, in a file
// of its own: tests that fake the loader still reset it.
#include "file_loader.h"
#include "stub_data.h"

namespace stub {

STUB_DATA EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* device_path_from_text_interface = nullptr;

}  // namespace stub
