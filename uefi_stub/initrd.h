// The initial RAM disk: from a boot loader's load-file-2 device path, or from
// the files that "initrd=" names, handed to the kernel as a configuration
// table.
#pragma once

#include "efi/device_path.h"
#include "efi/guids.h"
#include "efi/loaded_image.h"

namespace stub {

// The table under QUARN_EFI_INITRD_MEDIA_GUID: 8 bytes of EfiLoaderData pool.
struct initrd_location_record {
  uint32_t initrd_base;
  uint32_t initrd_size;
};
static_assert(offsetof(initrd_location_record, initrd_base) == 0);
static_assert(offsetof(initrd_location_record, initrd_size) == 4);
static_assert(sizeof(initrd_location_record) == 8);

// A vendor media node under QUARN_EFI_INITRD_MEDIA_GUID and the end node: the
// device path on which a boot loader offers the initrd through load file 2.
struct initrd_media_device_path {
  EFI_DEVICE_PATH_PROTOCOL vendor;
  EFI_GUID vendor_guid;
  EFI_DEVICE_PATH_PROTOCOL end;
};
static_assert(offsetof(initrd_media_device_path, vendor_guid) == 4);
static_assert(offsetof(initrd_media_device_path, end) == 20);
static_assert(sizeof(initrd_media_device_path) == 24);

inline constexpr initrd_media_device_path initrd_vendor_media_path = {
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {20, 0}},
    QUARN_EFI_INITRD_MEDIA_GUID,
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}},
};

// Loads the initrd, from the initrd device path (measured into PCR 9) or,
// only when that finds nothing, from "initrd=" in image's load options (image
// may be null: no such route), and installs its initrd_location_record;
// *record_out (when record_out is not null) receives it. Does nothing when
// "noinitrd" was given. EFI_SUCCESS also when there is no initrd; any other
// status after its message, with nothing of this routine left allocated.
EFI_STATUS acquire_initrd(const EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t soft_limit, uint32_t hard_limit,
                          initrd_location_record** record_out);

}  // namespace stub
