// A boot loader's initrd: EFI_LOAD_FILE2_PROTOCOL on a handle whose device
// path is the initrd vendor media path. LoadFile must be given the remaining
// path, the end node, as U-Boot requires.
#pragma once

#include <vector>

#include "device_paths.h"
#include "efi/device_path.h"
#include "fake_firmware.h"

namespace fake {

class load_file2_initrd {
 public:
  load_file2_initrd(firmware& fw, std::vector<uint8_t> bytes);
  load_file2_initrd(const load_file2_initrd&) = delete;
  load_file2_initrd& operator=(const load_file2_initrd&) = delete;

  EFI_HANDLE handle() const { return handle_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  struct record {
    EFI_LOAD_FILE2_PROTOCOL protocol;  // first: the This the stub passes
    load_file2_initrd* owner;
  };
  static EFI_STATUS load_file(EFI_LOAD_FILE2_PROTOCOL* self, EFI_DEVICE_PATH_PROTOCOL* path, BOOLEAN boot_policy,
                              UINTN* size, void* buffer);

  firmware& firmware_;
  std::vector<uint8_t> bytes_;
  device_path path_;
  record record_{};
  EFI_HANDLE handle_;
};

}  // namespace fake
