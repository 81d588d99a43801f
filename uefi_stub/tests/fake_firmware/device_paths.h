// Device paths as the fakes and the tests build them: byte strings of nodes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "efi/device_path.h"
#include "efi/guids.h"

namespace fake {

// The protocol under which a handle carries its device path.
inline constexpr EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID = efi_guid("09576e91-6d3f-11d2-8e39-00a0c969723b");

using device_path = std::vector<uint8_t>;

device_path path_node(uint8_t type, uint8_t subtype, const std::vector<uint8_t>& data);
// A file-path media node of the path and its NUL.
device_path file_path_node(const std::u16string& path);
// A vendor-defined node: hardware (type 1, sub-type 4) or media (4, 3).
device_path vendor_node(uint8_t type, uint8_t subtype, const EFI_GUID& vendor);
device_path end_node();           // end of the entire path
device_path end_instance_node();  // end of this instance; another follows
device_path operator+(device_path a, const device_path& b);

// The bytes of a path from the node given through the end of the entire path.
device_path read_device_path(const EFI_DEVICE_PATH_PROTOCOL* path);

}  // namespace fake
