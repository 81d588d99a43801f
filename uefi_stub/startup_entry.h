// The start-up routines and image parts that the stub uses (startup/).
#pragma once

#include <stdint.h>

#include "size_word_check.h"

extern "C" {

// Enters the decompressor after ExitBootServices: it unpacks the kernel at
// kernel_destination and enters it with the tree. Never returns.
[[noreturn]] void start_from_uefi_stub(uint32_t kernel_destination, const void* tree, uint32_t tree_size);

// libfdt reaches __stack_chk_guard through a global-offset-table slot that
// holds a link address until the start-up rebases the table (the slot of the
// decoder's CRC32 table, which only the loader road's early checks need, is
// aimed with it). Non-zero aims the slots at the running image, for the
// stub's libfdt calls; 0 puts the link addresses back, for the start-up's
// rebase.
void aim_early_got_slots(int at_running_image);

// Non-zero when every slot of the global offset table holds a link address
// within the image; in a file cut short they hold what lay past it. Only
// before aim_early_got_slots(1), which makes two of them run-time addresses.
int got_slots_within_image(void);
}
