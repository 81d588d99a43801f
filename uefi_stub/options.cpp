#include "options.h"

#include "graphics_request.h"
#include "runtime.h"
#include "stub_data.h"
#include "system_table.h"
#include "text.h"

namespace stub {

STUB_DATA int32_t print_threshold = initial_print_threshold;
STUB_DATA uint8_t skip_initrd = 0;
STUB_DATA uint8_t keep_physical_mapping = 0;
STUB_DATA uint8_t pci_dma_shutdown = 0;
STUB_DATA uint8_t kaslr_disabled = 1;
STUB_DATA uint8_t nochunk_flag = 0;
STUB_DATA uint8_t reserved_efi_flag = 0;

namespace {

constexpr uint32_t options_max_bytes = 1023;
constexpr char framebuffer_prefix[] = "efifb:";

inline bool is_blank(char c) { return character_class_table[static_cast<uint8_t>(c)] & CHAR_BLANK; }

void apply_efi_items(const char* list) {
  // This flag follows the latest list: a second "efi" option without the word clears it again,
  // while the words tested with an if leave the earlier setting alone.
  nochunk_flag = option_list_contains(list, "nochunk");
  if (option_list_contains(list, "novamap")) keep_physical_mapping = 1;
  reserved_efi_flag = 0;
  if (option_list_contains(list, "disable_early_pci_dma")) pci_dma_shutdown = 1;
  if (option_list_contains(list, "no_disable_early_pci_dma")) pci_dma_shutdown = 0;
  if (option_list_contains(list, "debug")) print_threshold = 10;
}

}  // namespace

char* split_off_argument(char* cursor, char** name, char** value) {
  char* start = cursor;
  const bool opened_by_quote = *start == '"';
  if (opened_by_quote) ++start;
  bool quoted = opened_by_quote;

  uint32_t end = 0;
  uint32_t split = 0;  // 0: no split, since an '=' at the first byte is none
  for (;; ++end) {
    const char c = start[end];
    if (c == 0 || (!quoted && is_blank(c))) break;
    if (c == '=' && split == 0)
      split = end;
    else if (c == '"')
      quoted = !quoted;
  }
  const bool ended_at_blank = start[end] != 0;

  *name = start;
  if (split != 0) {
    start[split] = 0;
    *value = start + split + 1;
    if (**value == '"') {
      ++*value;
      // In efi="debug" the value now starts at the d, and the closing quote becomes its
      // terminator.
      if (start[end - 1] == '"') start[end - 1] = 0;
    }
  } else {
    *value = nullptr;
  }
  if (opened_by_quote && end > 0 && start[end - 1] == '"') start[end - 1] = 0;

  char* next = start + end;
  // The blank itself becomes the terminator. At the end of the line next stays on the NUL, which
  // ends the caller's loop.
  if (ended_at_blank) *next++ = 0;
  return first_non_blank(next);
}

int option_list_contains(const char* list, const char* word) {
  const size_t word_length = strlen(word);
  for (const char* item = list; *item;) {
    // The byte after the match must end the item, so "debug" does not match "debugger". The match
    // has shown that item holds word_length bytes, so that byte can be read.
    if (strncmp(item, word, word_length) == 0 && (item[word_length] == ',' || item[word_length] == 0)) return 1;
    while (*item && *item != ',') ++item;
    if (*item == ',') ++item;
  }
  return 0;
}

uint8_t reserved_flag_clear() { return reserved_efi_flag ^ 1; }

EFI_STATUS apply_command_line_options(const char* line) {
  if (line == nullptr) return EFI_SUCCESS;
  const size_t length = strnlen(line, options_max_bytes);
  void* block;
  const EFI_STATUS status = boot_services()->AllocatePool(EfiLoaderData, length + 1, &block);
  if (status != EFI_SUCCESS) return status;
  char* copy = static_cast<char*>(block);
  memcpy(copy, line, length);
  copy[length] = 0;

  for (char* cursor = first_non_blank(copy); *cursor;) {
    char* name;
    char* value;
    cursor = split_off_argument(cursor, &name, &value);
    if (value == nullptr && strcmp(name, "--") == 0) break;
    if (strcmp(name, "nokaslr") == 0) {
      kaslr_disabled = 1;
    } else if (strcmp(name, "quiet") == 0) {
      print_threshold = 4;
    } else if (strcmp(name, "noinitrd") == 0) {
      skip_initrd = 1;
    } else if (strcmp(name, "efi") == 0) {
      if (value) apply_efi_items(value);
    } else if (strcmp(name, "video") == 0) {
      if (value && strncmp(value, framebuffer_prefix, sizeof framebuffer_prefix - 1) == 0)
        parse_graphics_request(value + sizeof framebuffer_prefix - 1);
    }
  }
  boot_services()->FreePool(copy);
  return EFI_SUCCESS;
}

}  // namespace stub
