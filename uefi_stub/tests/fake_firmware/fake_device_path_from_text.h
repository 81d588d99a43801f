// EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL on a handle of its own (edk2 has it,
// U-Boot has not). ConvertTextToDevicePath gives the path that the test
// mapped the text to, in pool that the caller must free; text that is not
// mapped becomes a single file-path node of the text.
#pragma once

#include <map>
#include <string>

#include "device_paths.h"
#include "fake_firmware.h"

namespace fake {

class device_path_from_text {
 public:
  explicit device_path_from_text(firmware& fw);
  ~device_path_from_text();
  device_path_from_text(const device_path_from_text&) = delete;
  device_path_from_text& operator=(const device_path_from_text&) = delete;

  // An empty path makes the conversion of the text fail: it gives null.
  void map(const std::u16string& text, device_path path) { paths_[text] = std::move(path); }
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* interface() { return &protocol_; }

 private:
  static EFI_DEVICE_PATH_PROTOCOL* convert_text_to_device_path(const CHAR16* text);

  firmware& firmware_;
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL protocol_{};
  std::map<std::u16string, device_path> paths_;
};

}  // namespace fake
