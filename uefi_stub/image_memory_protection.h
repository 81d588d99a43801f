// Memory attributes of an image region through the firmware's memory
// attribute protocol. No step of the boot calls it: the boot runs with the
// attributes the firmware gave the image.
#pragma once

#include "efi/base_types.h"

namespace stub {

// Makes the code_size bytes at image_base read-only and executable, and the
// rest of the image_size bytes non-executable unless the firmware already
// reported the region non-executable (then the data keeps its attributes).
// Each failure ends it with a warning; what was changed stays changed.
void protect_image_memory(uint32_t image_base, uint32_t image_size, uint32_t code_size);

}  // namespace stub
