// The fake's protocols where they hold logic of their own that the stub's
// tests rely on.
#include "device_paths.h"
#include "efi/guids.h"
#include "fake_file_system.h"
#include "stub_test.h"

namespace {

using fake::device_path;
using fake::end_node;
using fake::file_path_node;
using fake::operator+;
using fake::vendor_node;

// The three GUIDs differ only in their last digit, so the vendor nodes built from them have the
// same header and length and only a comparison of the GUID bytes can tell them apart.
constexpr EFI_GUID controller = efi_guid("0f6d39f8-8f58-4b2f-b5b4-32b5d9d1f001");
constexpr EFI_GUID disk = efi_guid("0f6d39f8-8f58-4b2f-b5b4-32b5d9d1f002");
constexpr EFI_GUID other = efi_guid("0f6d39f8-8f58-4b2f-b5b4-32b5d9d1f003");

class FakeFileProtocols : public stub_test {};

// One path to look up and what must come back. The fields volume and remaining are read only when
// status is EFI_SUCCESS.
struct locate_case {
  const char* what;
  device_path path;
  EFI_STATUS status;
  int volume;         // 0: the controller's, 1: the disk's
  size_t remaining;   // bytes of the path left
};

// Two volumes sit on nested paths, the controller and the disk behind it, so a path through the
// disk matches both and the longer match has to win. Each case checks the status, the handle
// chosen and how far the path was moved.
TEST_F(FakeFileProtocols, LocateDevicePathFindsTheClosestHandleWithTheProtocol) {
  const device_path controller_node = vendor_node(1, 4, controller);
  const device_path disk_node = vendor_node(1, 4, disk);
  // The elements are built in place and must not move: each volume gives the firmware pointers to
  // its own members.
  fake::volume volumes[] = {fake::volume(firmware, controller_node + end_node()),
                            fake::volume(firmware, controller_node + disk_node + end_node())};
  // A closer handle without a simple file system does not count.
  const device_path longer = controller_node + disk_node + vendor_node(1, 4, other) + end_node();
  // The firmware keeps the pointer, not a copy, so longer has to live until the last lookup.
  firmware.add_protocol(firmware.add_handle(), fake::EFI_DEVICE_PATH_PROTOCOL_GUID, const_cast<uint8_t*>(longer.data()));

  // The file node takes 8 bytes (header 4, the letter 2, NUL 2) and the end node 4, so 12 bytes
  // remain after a full match of the device.
  const device_path file = file_path_node(u"a") + end_node();
  const locate_case cases[] = {
      {"through the disk", controller_node + disk_node + file, EFI_SUCCESS, 1, file.size()},
      {"the disk itself", controller_node + disk_node + end_node(), EFI_SUCCESS, 1, 4},
      {"past the disk, not to it", controller_node + disk_node + vendor_node(1, 4, other) + file, EFI_SUCCESS, 1,
       vendor_node(1, 4, other).size() + file.size()},
      {"the controller only", controller_node + file, EFI_SUCCESS, 0, file.size()},
      {"another controller", vendor_node(1, 4, other) + file, EFI_NOT_FOUND, 0, 0},
      {"a file alone", file, EFI_NOT_FOUND, 0, 0},
  };
  for (const locate_case& c : cases) {
    auto* start = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(c.path.data()));
    // A copy for the call to move; start stays behind to measure the distance.
    EFI_DEVICE_PATH_PROTOCOL* path = start;
    EFI_HANDLE device = nullptr;
    EXPECT_EQ(c.status, firmware.system_table()->BootServices->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                                                &path, &device))
        << c.what;
    // A failed lookup must leave the caller's path where it was.
    if (c.status != EFI_SUCCESS) {
      EXPECT_EQ(start, path) << c.what;
      continue;
    }
    EXPECT_EQ(volumes[c.volume].handle(), device) << c.what;
    EXPECT_EQ(c.path.size() - c.remaining, reinterpret_cast<uint8_t*>(path) - reinterpret_cast<uint8_t*>(start))
        << c.what;
  }
}

}  // namespace
