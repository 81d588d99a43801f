#include <gtest/gtest.h>

#include <cstring>

#include "efi/guids.h"

namespace {

TEST(Guids, RegistryTextBecomesTheFirmwareByteOrder) {
  // The vendor media node of the initrd device path spells the GUID out in
  // these bytes.
  const uint8_t initrd_media[16] = {0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
                                    0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68};
  EXPECT_EQ(0, std::memcmp(initrd_media, &QUARN_EFI_INITRD_MEDIA_GUID, 16));
  static_assert(EFI_LOADED_IMAGE_PROTOCOL_GUID.Data1 == 0x5b1b31a1 && EFI_LOADED_IMAGE_PROTOCOL_GUID.Data2 == 0x9562 &&
                EFI_LOADED_IMAGE_PROTOCOL_GUID.Data3 == 0x11d2 && EFI_LOADED_IMAGE_PROTOCOL_GUID.Data4[0] == 0x8e &&
                EFI_LOADED_IMAGE_PROTOCOL_GUID.Data4[7] == 0x3b);
}

}  // namespace
