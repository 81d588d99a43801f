#include "initrd.h"

#include "console.h"
#include "file_loader.h"
#include "measurement.h"
#include "memory_map.h"
#include "options.h"
#include "system_table.h"

namespace stub {
namespace {

// Pages holding the initrd: where, the initrd's bytes, and the bytes the
// pages were allocated for, by which they are released.
struct initrd_pages {
  uint32_t address;
  uint32_t size;
  uint32_t allocated_bytes;
};

// EFI_SUCCESS with the initrd loaded and measured; EFI_NOT_FOUND when the
// device path offers no initrd (or no pages could be found), which leaves
// the choice to "initrd="; any other status ends the initrd step.
EFI_STATUS load_initrd_from_device_path(uint32_t hard_limit, initrd_pages* initrd) {
  EFI_BOOT_SERVICES* services = boot_services();
  // The firmware only reads the path; LocateDevicePath moves the cursor past
  // the vendor node, to what LoadFile is to be given.
  auto* remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(&initrd_vendor_media_path.vendor);
  EFI_HANDLE handle;
  EFI_STATUS status = services->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &remaining, &handle);
  if (status != EFI_SUCCESS) return status;
  void* interface;
  status = services->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, &interface);
  if (status != EFI_SUCCESS) return status;
  auto* load_file = static_cast<EFI_LOAD_FILE2_PROTOCOL*>(interface);

  UINTN size = 0;
  if (load_file->LoadFile(load_file, remaining, 0, &size, nullptr) != EFI_BUFFER_TOO_SMALL) return EFI_LOAD_ERROR;
  const auto allocated_bytes = static_cast<uint32_t>(size);
  uint32_t address;
  status = alloc_pages_below(allocated_bytes, &address, hard_limit);
  if (status != EFI_SUCCESS) return status;
  if (load_file->LoadFile(load_file, remaining, 0, &size,
                          reinterpret_cast<void*>(static_cast<uintptr_t>(address))) != EFI_SUCCESS) {
    release_pages(allocated_bytes, address);
    return EFI_LOAD_ERROR;
  }

  log_printf(MSG_INFO "Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path\n");
  const auto loaded_bytes = static_cast<uint32_t>(size);
  if (loaded_bytes != 0 && extend_pcr_with_event(address, loaded_bytes, MEASURE_INITRD) == EFI_SUCCESS)
    log_printf(MSG_INFO "Measured initrd data into PCR 9\n");
  *initrd = {address, loaded_bytes, allocated_bytes};
  return EFI_SUCCESS;
}

EFI_STATUS initrd_failed(EFI_STATUS status) {
  log_printf(MSG_ERROR "ERROR: Failed to load initrd: 0x%lx\n", static_cast<unsigned long>(status));
  return status;
}

}  // namespace

EFI_STATUS acquire_initrd(const EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t soft_limit, uint32_t hard_limit,
                          initrd_location_record** record_out) {
  if (skip_initrd) return EFI_SUCCESS;

  initrd_pages initrd;
  EFI_STATUS status = load_initrd_from_device_path(hard_limit, &initrd);
  if (status == EFI_NOT_FOUND) {
    if (image == nullptr) return EFI_SUCCESS;
    // Not measured: the load options that name these files were measured
    // themselves, before the command line was made of them.
    status = load_option_files(image, initrd_option_word, initrd_option_bytes, soft_limit, hard_limit,
                               &initrd.address, &initrd.size);
    if (status == EFI_NOT_READY || status == EFI_UNSUPPORTED) return EFI_SUCCESS;
    if (status != EFI_SUCCESS) return initrd_failed(status);
    initrd.allocated_bytes = initrd.size;
    log_printf(MSG_INFO "Loaded initrd from command line option\n");
  } else if (status != EFI_SUCCESS) {
    return initrd_failed(status);
  }

  EFI_BOOT_SERVICES* services = boot_services();
  void* block;
  status = services->AllocatePool(EfiLoaderData, sizeof(initrd_location_record), &block);
  if (status != EFI_SUCCESS) {
    release_pages(initrd.allocated_bytes, initrd.address);
    return initrd_failed(status);
  }
  auto* record = static_cast<initrd_location_record*>(block);
  record->initrd_base = initrd.address;
  record->initrd_size = initrd.size;
  status = services->InstallConfigurationTable(&QUARN_EFI_INITRD_MEDIA_GUID, record);
  if (status != EFI_SUCCESS) {
    services->FreePool(record);
    release_pages(initrd.allocated_bytes, initrd.address);
    return initrd_failed(status);
  }
  if (record_out != nullptr) *record_out = record;
  return EFI_SUCCESS;
}

}  // namespace stub
