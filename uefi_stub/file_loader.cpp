#include "file_loader.h"

#include "command_line.h"
#include "console.h"
#include "efi/file_protocols.h"
#include "efi/guids.h"
#include "memory_map.h"
#include "runtime.h"
#include "stub_data.h"
#include "system_table.h"

namespace stub {


namespace {

constexpr uint32_t name_max_units = 255;

// What GetInfo fills. Before that, the name of the file to open is built in
// its name area, which is the record's FileName.
struct file_info_buffer_layout {
  EFI_FILE_INFO head;
  CHAR16 name[name_max_units + 1];
};
static_assert(offsetof(file_info_buffer_layout, name) == 80);
static_assert(sizeof(file_info_buffer_layout) == 592);

// Where the search stands in the load options: it only moves forward.
struct text_cursor {
  const CHAR16* text;
  uint32_t units;
};

// The pages that hold the files loaded so far, back to back; they cover
// total_bytes rounded up to 4 KiB, and exist only while total_bytes is not 0.
struct files_buffer {
  uint32_t address;
  uint32_t total_bytes;
};

constexpr uint64_t round_to_pages(uint64_t bytes) { return (bytes + EFI_PAGE_SIZE - 1) & ~uint64_t{EFI_PAGE_SIZE - 1}; }

void* at_address(uint32_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

bool is_slash(CHAR16 unit) { return unit == u'/' || unit == u'\\'; }
bool ends_name(CHAR16 unit) { return unit == 0 || unit == u'\n' || unit == u' '; }

// Finds the next occurrence of the word that has at least one unit after it,
// copies the name that follows it (without leading slashes, up to a NUL, a
// line feed or a blank, at most 255 units) and moves the cursor past all that
// was consumed. False when the word does not occur again.
bool take_next_name(text_cursor* cursor, const CHAR16* word, int32_t word_bytes, CHAR16* name) {
  const uint32_t word_units = static_cast<uint32_t>(word_bytes) / 2;
  uint32_t i = 0;
  for (;; ++i) {
    if (i + word_units >= cursor->units) return false;
    if (memcmp(cursor->text + i, word, static_cast<uint32_t>(word_bytes)) == 0) break;
  }
  i += word_units;
  while (i < cursor->units && is_slash(cursor->text[i])) ++i;
  uint32_t copied = 0;
  while (copied < name_max_units && i < cursor->units) {
    const CHAR16 unit = cursor->text[i++];
    if (ends_name(unit)) break;  // consumed, not copied
    name[copied++] = unit;
  }
  name[copied] = 0;
  cursor->text += i;
  cursor->units -= i;
  return true;
}

// The name of the file-path node that begins the remaining path replaces the
// name: at most 255 units, up to its first NUL.
void take_file_path_name(const EFI_DEVICE_PATH_PROTOCOL* node, CHAR16* name) {
  const uint32_t length = node->Length[0] | node->Length[1] << 8;
  uint32_t units = length > sizeof *node ? (length - sizeof *node) / 2 : 0;
  if (units > name_max_units) units = name_max_units;
  const auto* path = reinterpret_cast<const uint8_t*>(node + 1);
  uint32_t copied = 0;
  for (; copied < units; ++copied) {
    CHAR16 unit;
    memcpy(&unit, path + copied * sizeof unit, sizeof unit);  // the node need not be aligned
    if (unit == 0) break;
    name[copied] = unit;
  }
  name[copied] = 0;
}

// Opens the root of the volume that the name, read as a device-path text,
// names, and replaces the name with that path's file name. EFI_NOT_FOUND and
// EFI_UNSUPPORTED send the caller to the boot volume (with the name as it
// then stands); any other failure ends the load.
EFI_STATUS open_root_by_device_path(CHAR16* name, EFI_FILE_PROTOCOL** root) {
  EFI_BOOT_SERVICES* services = boot_services();
  if (device_path_from_text_interface == nullptr) {
    void* interface = nullptr;
    if (services->LocateProtocol(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, nullptr, &interface) != EFI_SUCCESS)
      return EFI_UNSUPPORTED;
    device_path_from_text_interface = static_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL*>(interface);
  }

  // The converted path is the caller's pool: it is freed once its file name
  // has been taken.
  EFI_DEVICE_PATH_PROTOCOL* const path = device_path_from_text_interface->ConvertTextToDevicePath(name);
  if (path == nullptr) return EFI_NOT_FOUND;
  EFI_DEVICE_PATH_PROTOCOL* remaining = path;
  EFI_HANDLE device;
  void* interface;
  if (services->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &remaining, &device) != EFI_SUCCESS ||
      services->HandleProtocol(device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &interface) != EFI_SUCCESS) {
    services->FreePool(path);
    return EFI_NOT_FOUND;
  }
  if (remaining->Type != MEDIA_DEVICE_PATH || remaining->SubType != MEDIA_FILEPATH_DP) {
    log_printf(MSG_WARNING "WARNING: Unexpected device path node type: (%x, %x)\n", remaining->Type,
               remaining->SubType);
    services->FreePool(path);
    return EFI_LOAD_ERROR;
  }
  take_file_path_name(remaining, name);
  services->FreePool(path);

  auto* file_system = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(interface);
  const EFI_STATUS status = file_system->OpenVolume(file_system, root);
  if (status != EFI_SUCCESS) log_printf(MSG_ERROR "ERROR: Failed to open volume\n");
  return status;
}

EFI_STATUS open_boot_volume_root(const EFI_LOADED_IMAGE_PROTOCOL* image, EFI_FILE_PROTOCOL** root) {
  void* interface;
  EFI_STATUS status = boot_services()->HandleProtocol(image->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                      &interface);
  if (status != EFI_SUCCESS) {
    log_printf(MSG_ERROR "ERROR: Failed to handle fs_proto\n");
    return status;
  }
  auto* file_system = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(interface);
  status = file_system->OpenVolume(file_system, root);
  if (status != EFI_SUCCESS) log_printf(MSG_ERROR "ERROR: Failed to open volume\n");
  return status;
}

// Makes the buffer hold new_total bytes: new pages, preferably at or below
// the soft limit, that take over the bytes loaded so far. The old buffer
// stays the files buffer on failure.
EFI_STATUS grow_files_buffer(files_buffer* files, uint32_t new_total, uint32_t soft_limit, uint32_t hard_limit) {
  uint32_t address;
  EFI_STATUS status;
  if (soft_limit < hard_limit) {
    status = alloc_pages_below(new_total, &address, soft_limit);
    if (status == EFI_OUT_OF_RESOURCES) status = alloc_pages_below(new_total, &address, hard_limit);
  } else {
    status = alloc_pages_below(new_total, &address, hard_limit);
  }
  if (status != EFI_SUCCESS) {
    log_printf(MSG_ERROR "ERROR: Failed to allocate memory for files\n");
    return status;
  }
  if (files->total_bytes != 0) {
    memcpy(at_address(address), at_address(files->address), files->total_bytes);
    release_pages(files->total_bytes, files->address);
  }
  files->address = address;
  return EFI_SUCCESS;
}

// Reads size bytes of the file to address, asking for all that is still
// missing each time.
EFI_STATUS read_whole_file(EFI_FILE_PROTOCOL* file, uint32_t address, uint32_t size) {
  uint32_t done = 0;
  while (done < size) {
    UINTN bytes = size - done;
    EFI_STATUS status = file->Read(file, &bytes, at_address(address + done));
    // A Read that gives nothing before the end would be asked again for ever.
    if (status == EFI_SUCCESS && bytes == 0) status = EFI_LOAD_ERROR;
    if (status != EFI_SUCCESS) {
      log_printf(MSG_ERROR "ERROR: Failed to read file\n");
      return status;
    }
    done += static_cast<uint32_t>(bytes);
  }
  return EFI_SUCCESS;
}

// Opens the file named in the info buffer's name area, appends it to the
// files buffer and closes it. *covered_bytes receives the bytes by which the
// buffer must be released should this fail.
EFI_STATUS load_one_file(EFI_FILE_PROTOCOL* root, file_info_buffer_layout* info, files_buffer* files,
                         uint32_t soft_limit, uint32_t hard_limit, uint32_t* covered_bytes) {
  *covered_bytes = files->total_bytes;
  for (CHAR16* unit = info->name; *unit; ++unit)
    if (*unit == u'/') *unit = u'\\';
  EFI_FILE_PROTOCOL* file;
  EFI_STATUS status = root->Open(root, &file, info->name, EFI_FILE_MODE_READ, 0);
  if (status != EFI_SUCCESS) {
    log_printf(MSG_ERROR "ERROR: Failed to open file: %ls\n", info->name);
    return status;
  }

  UINTN info_bytes = sizeof *info;
  status = file->GetInfo(file, &EFI_FILE_INFO_ID, &info_bytes, info);
  if (status != EFI_SUCCESS) {
    log_printf(MSG_ERROR "ERROR: Failed to get file info\n");
    file->Close(file);
    return status;
  }

  // A directory opens like a file, but what Read gives is its records, and
  // edk2's FAT driver has been seen to fault giving them: it cannot be read
  // as a file.
  if (info->head.Attribute & EFI_FILE_DIRECTORY) {
    log_printf(MSG_ERROR "ERROR: Failed to read file\n");
    file->Close(file);
    return EFI_LOAD_ERROR;
  }

  // Sizes and addresses are 32 bits wide: a total beyond that cannot be held.
  const uint64_t new_total_wide = uint64_t{files->total_bytes} + info->head.FileSize;
  if (info->head.FileSize > UINT32_MAX || new_total_wide > UINT32_MAX) {
    log_printf(MSG_ERROR "ERROR: Failed to allocate memory for files\n");
    file->Close(file);
    return EFI_OUT_OF_RESOURCES;
  }
  const auto new_total = static_cast<uint32_t>(new_total_wide);
  const auto size = static_cast<uint32_t>(info->head.FileSize);

  // A file that fits into the spare room of the last page is read straight
  // into it.
  if (round_to_pages(new_total) > round_to_pages(files->total_bytes)) {
    status = grow_files_buffer(files, new_total, soft_limit, hard_limit);
    if (status != EFI_SUCCESS) {
      file->Close(file);
      return status;
    }
  }
  *covered_bytes = new_total;

  status = read_whole_file(file, files->address + files->total_bytes, size);
  file->Close(file);
  if (status == EFI_SUCCESS) files->total_bytes = new_total;
  return status;
}

}  // namespace

EFI_STATUS load_option_files(const EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* option_word, int32_t option_bytes,
                             uint32_t soft_limit, uint32_t hard_limit, uint32_t* loaded_address,
                             uint32_t* loaded_size) {
  if (loaded_address == nullptr || loaded_size == nullptr) return EFI_INVALID_PARAMETER;

  void* options = image->LoadOptions;
  uint32_t options_bytes = image->LoadOptionsSize;
  adjust_load_options(&options, &options_bytes);
  // Null options hold no text, whatever their size says.
  text_cursor cursor = {static_cast<const CHAR16*>(options), options ? options_bytes / 2 : 0};

  file_info_buffer_layout file_info_buffer;
  files_buffer files = {0, 0};
  while (take_next_name(&cursor, option_word, option_bytes, file_info_buffer.name)) {
    EFI_FILE_PROTOCOL* root;
    EFI_STATUS status = open_root_by_device_path(file_info_buffer.name, &root);
    if (status == EFI_NOT_FOUND || status == EFI_UNSUPPORTED) status = open_boot_volume_root(image, &root);
    uint32_t covered_bytes = files.total_bytes;
    if (status == EFI_SUCCESS) {
      status = load_one_file(root, &file_info_buffer, &files, soft_limit, hard_limit, &covered_bytes);
      root->Close(root);
    }
    if (status != EFI_SUCCESS) {
      release_pages(covered_bytes, files.address);
      return status;
    }
  }

  *loaded_address = files.address;
  *loaded_size = files.total_bytes;
  return files.total_bytes == 0 ? EFI_NOT_READY : EFI_SUCCESS;
}

}  // namespace stub
