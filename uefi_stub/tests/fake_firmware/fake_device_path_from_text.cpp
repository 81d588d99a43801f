/*
 * Answers text conversions for the one instance that may exist. The constructor records itself in
 * a file-wide pointer, which the static callback needs to find its firmware and its mapped texts,
 * and the destructor clears it. Each conversion passes through the firmware's begin_call first,
 * which may make it fail, and then copies the path into firmware pool. A second instance, or a
 * call after the instance is gone, aborts the test program.
 */
#include "fake_device_path_from_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fake {
namespace {

// ConvertTextToDevicePath has no This: the one that exists answers.
device_path_from_text* active = nullptr;

}  // namespace

device_path_from_text::device_path_from_text(firmware& fw) : firmware_(fw) {
  if (active) {
    std::fprintf(stderr, "fake firmware: only one device-path-from-text protocol may exist at a time\n");
    std::abort();
  }
  active = this;
  protocol_.ConvertTextToDevicePath = convert_text_to_device_path;
  fw.add_protocol(fw.add_handle(), EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, &protocol_);
}

device_path_from_text::~device_path_from_text() { active = nullptr; }

EFI_DEVICE_PATH_PROTOCOL* device_path_from_text::convert_text_to_device_path(const CHAR16* text) {
  if (!active) {
    std::fprintf(stderr, "fake firmware: ConvertTextToDevicePath called after its protocol went\n");
    std::abort();
  }
  firmware& fw = active->firmware_;
  const std::u16string units = text ? std::u16string(text) : std::u16string();
  EFI_STATUS status;
  if (fw.begin_call({service::ConvertTextToDevicePath, {}, {}, units}, &status)) return nullptr;
  if (!text) return nullptr;
  const auto mapped = active->paths_.find(units);
  const device_path path = mapped != active->paths_.end() ? mapped->second : file_path_node(units) + end_node();
  // An empty path can only come from the map, as the fallback has at least its two nodes.
  if (path.empty()) return nullptr;
  void* block = fw.firmware_pool(path.size());
  if (!block) return nullptr;
  std::memcpy(block, path.data(), path.size());
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(block);
}

}  // namespace fake
