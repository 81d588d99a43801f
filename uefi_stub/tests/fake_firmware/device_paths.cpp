// Building device paths, and LocateDevicePath over the handle database.
#include "device_paths.h"

#include <cstring>

#include "fake_firmware.h"

namespace fake {
namespace {

// The length is little-endian in bytes 2 and 3 and includes the 4-byte header: 0x14, 0x00 is 20, a
// vendor node.
uint16_t node_length(const uint8_t* node) { return static_cast<uint16_t>(node[2] | node[3] << 8); }
// True for the end of an instance as well as for the end of the entire path.
bool is_end(const uint8_t* node) { return node[0] == END_DEVICE_PATH_TYPE; }

// The bytes of path that the handle's own path matches node for node, up to
// its end node; 0 unless all of it matches.
size_t matched_prefix(const uint8_t* own, const uint8_t* path) {
  size_t offset = 0;
  while (!is_end(own + offset)) {
    const uint8_t* node = own + offset;
    const uint8_t* wanted = path + offset;
    const uint16_t length = node_length(node);
    // The order of the tests matters. The end check keeps the walk inside the path given, a length
    // below the header's would let the loop stand still, and equal lengths keep memcmp within the
    // wanted node.
    if (is_end(wanted) || length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || node_length(wanted) != length ||
        std::memcmp(node, wanted, length) != 0)
      return 0;
    offset += length;
  }
  // A handle whose path is nothing but an end node also gives 0, so it counts as no match.
  return offset;
}

}  // namespace

device_path path_node(uint8_t type, uint8_t subtype, const std::vector<uint8_t>& data) {
  const size_t length = sizeof(EFI_DEVICE_PATH_PROTOCOL) + data.size();
  device_path node = {type, subtype, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  node.insert(node.end(), data.begin(), data.end());
  return node;
}

device_path file_path_node(const std::u16string& path) {
  std::vector<uint8_t> data;
  for (char16_t unit : path) {
    data.push_back(static_cast<uint8_t>(unit));
    data.push_back(static_cast<uint8_t>(unit >> 8));
  }
  // The terminating NUL, two bytes like every other unit.
  data.push_back(0);
  data.push_back(0);
  return path_node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, data);
}

device_path vendor_node(uint8_t type, uint8_t subtype, const EFI_GUID& vendor) {
  std::vector<uint8_t> data(sizeof vendor);
  std::memcpy(data.data(), &vendor, sizeof vendor);
  return path_node(type, subtype, data);
}

device_path end_node() { return path_node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {}); }
device_path end_instance_node() { return path_node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {}); }

device_path operator+(device_path a, const device_path& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

device_path read_device_path(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const auto* start = reinterpret_cast<const uint8_t*>(path);
  size_t offset = 0;
  for (;;) {
    const uint8_t* node = start + offset;
    const uint16_t length = node_length(node);
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) break;  // malformed: stop before it
    offset += length;
    // An end-of-instance node does not stop the walk, so all instances are copied, along with the
    // final end node.
    if (is_end(node) && node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
  }
  return device_path(start, start + offset);
}

// Like firmware: the handle with the protocol whose own device path matches
// the longest start of the path given; the path is moved past that start.
EFI_STATUS firmware::locate_device_path(const EFI_GUID* guid, EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device) {
  EFI_STATUS status;
  // Noted by value before the checks, since path itself may be null.
  const uintptr_t given = reinterpret_cast<uintptr_t>(path ? *path : nullptr);
  if (begin({service::LocateDevicePath, {given}, guid ? *guid : EFI_GUID{}}, &status)) return status;
  if (!guid || !path || !*path || !device) return EFI_INVALID_PARAMETER;
  const auto* wanted = reinterpret_cast<const uint8_t*>(*path);
  EFI_HANDLE best = nullptr;
  size_t best_bytes = 0;
  for (const auto& h : handles_) {
    bool has_protocol = false;
    const uint8_t* own = nullptr;
    for (const auto& [g, p] : h->protocols) {
      has_protocol = has_protocol || g == *guid;
      if (g == EFI_DEVICE_PATH_PROTOCOL_GUID) own = static_cast<const uint8_t*>(p);
    }
    // A handle needs both the protocol asked for and a device path. The scan above runs over all
    // its protocols because the two can come in either order.
    if (!has_protocol || !own) continue;
    const size_t bytes = matched_prefix(own, wanted);
    // Strictly longer: of two equal matches the earlier handle stays, and a match of 0 bytes is
    // never taken.
    if (bytes > best_bytes) {
      best = h.get();
      best_bytes = bytes;
    }
  }
  // Nothing has been written through path or device up to here, so the caller's path is unchanged
  // on failure.
  if (!best) return EFI_NOT_FOUND;
  *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(wanted) + best_bytes);
  *device = best;
  return EFI_SUCCESS;
}

}  // namespace fake
