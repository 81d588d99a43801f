// A volume: EFI_SIMPLE_FILE_SYSTEM_PROTOCOL on a handle of its own, with a
// device path when one is given, over a flat set of named files. It counts
// the roots and files the stub holds open, and reports those left open when
// it goes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_paths.h"
#include "efi/file_protocols.h"
#include "fake_firmware.h"

namespace fake {

struct fake_file {
  std::vector<uint8_t> bytes;
  uint64_t reported_size;           // FileSize as GetInfo tells it; the bytes' count unless changed
  uint64_t read_limit = 0;          // the most one Read gives; 0: no limit
  uint64_t silent_after = ~0ull;    // from this offset on, Read gives success with 0 bytes
  bool directory = false;           // GetInfo tells a directory; its bytes stand for its records
};

class volume {
 public:
  explicit volume(firmware& fw, device_path path = {});
  ~volume();
  volume(const volume&) = delete;
  volume& operator=(const volume&) = delete;

  EFI_HANDLE handle() const { return handle_; }
  // Names are paths from the root with '\' between their parts, matched
  // exactly; a leading '\' of the name opened is dropped.
  fake_file& add_file(const std::u16string& name, std::vector<uint8_t> bytes);
  // Roots and files open now.
  size_t open_handles() const { return open_.size(); }

 private:
  struct open_file {
    EFI_FILE_PROTOCOL protocol;  // first: the This the stub passes
    volume* owner;
    fake_file* file;  // null for the root
    std::u16string name;
    uint64_t position;
  };
  struct file_system {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;  // first: the This the stub passes
    volume* owner;
  };

  static EFI_STATUS open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root);
  static EFI_STATUS open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** file, const CHAR16* name, uint64_t mode,
                         uint64_t attributes);
  static EFI_STATUS close(EFI_FILE_PROTOCOL* self);
  static EFI_STATUS read(EFI_FILE_PROTOCOL* self, UINTN* size, void* buffer);
  static EFI_STATUS get_info(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size, void* buffer);
  // The open handle behind This.
  static open_file* opened(EFI_FILE_PROTOCOL* self, const char* service);
  EFI_FILE_PROTOCOL* make_handle(fake_file* file, std::u16string name);

  firmware& firmware_;
  device_path path_;
  file_system file_system_{};
  EFI_HANDLE handle_;
  std::map<std::u16string, fake_file> files_;
  std::map<EFI_FILE_PROTOCOL*, std::unique_ptr<open_file>> open_;
};

}  // namespace fake
