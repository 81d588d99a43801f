// The room past the loaded image that the start-up's decompressor heap runs
// into. The image's size ends with its stack; the 64 KiB heap above it lies
// almost wholly beyond what the firmware allocated for the image, and the
// decompressor writes it after ExitBootServices. The stub holds that room
// from the start, so that nothing it hands to the kernel can land there.
#pragma once

#include "efi/base_types.h"

namespace stub {

struct unpack_heap_room {
  uint32_t first_page;  // the first page past the image's own allocation
  uint32_t page_count;  // pages up to the heap's end
  uint32_t held_pages;  // bit i: the stub allocated page i
};

// Holds every free page of [image_base + image_size, heap_end), page-rounded.
// Pages that are not free must be boot-services code or data, which is free
// again once boot services end; anything else there (runtime services,
// reserved memory, another loader's data) ends the boot with EFI_LOAD_ERROR,
// and then nothing stays held.
EFI_STATUS reserve_unpack_heap_room(uint32_t image_base, uint32_t image_size, uint32_t heap_end,
                                    unpack_heap_room* room);

// Gives back what reserve_unpack_heap_room holds.
void release_unpack_heap_room(unpack_heap_room* room);

// The heap's end in the running image: the end of the start-up's stack plus 64 KiB.
uint32_t running_unpack_heap_end();

}  // namespace stub
