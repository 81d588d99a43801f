// The stub's own options from the kernel command line, and the option state
// they set. The parser never resets the state: each call builds on what the
// calls before it left.
#pragma once

#include "efi/base_types.h"

namespace stub {

// Levelled messages show only below it: 7 at start, 4 after "quiet", 10 after
// the item "debug" of "efi".
extern int32_t print_threshold;
inline constexpr int32_t initial_print_threshold = 7;
// "noinitrd": load no initrd.
extern uint8_t skip_initrd;
// Runtime services keep their physical addresses ("efi=novamap", or a
// firmware that cannot set a virtual map).
extern uint8_t keep_physical_mapping;
// Stop PCI bus mastering before leaving boot services ("efi=disable_early_pci_dma").
extern uint8_t pci_dma_shutdown;
// Accepted for the kernel's sake; nothing of the stub reads them.
extern uint8_t kaslr_disabled;
extern uint8_t nochunk_flag;
extern uint8_t reserved_efi_flag;

// Applies the options of a NUL-terminated line (null: none), working on a
// pool copy of at most its first 1023 bytes. EFI_SUCCESS, or the status of
// the failed allocation, in which case no option is applied.
EFI_STATUS apply_command_line_options(const char* line);

// Terminates the argument at cursor (not a blank) in place and splits it at
// its first '=' after the first byte: *name gets the name, *value the value
// or null. Double quotes keep blanks inside an argument; one that opens the
// argument or the value is dropped with its partner at the argument's end.
// Returns the first non-blank byte after the argument.
char* split_off_argument(char* cursor, char** name, char** value);

// 1 when one of the comma-separated items of list is exactly word, else 0.
int option_list_contains(const char* list, const char* word);

// 1 while reserved_efi_flag is 0, which every "efi" option leaves it.
uint8_t reserved_flag_clear();

}  // namespace stub
