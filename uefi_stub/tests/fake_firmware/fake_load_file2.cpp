/*
 * Offers an initrd's bytes through a LoadFile2 protocol that is found by its device path. The
 * constructor puts the path and the protocol on one new handle, and the static entry point gets
 * from the protocol pointer back to the object through the record around it. A caller normally
 * asks twice: once to learn the size, then with a buffer that large.
 */
#include "fake_load_file2.h"

#include <cstring>

#include "efi/guids.h"

namespace fake {

load_file2_initrd::load_file2_initrd(firmware& fw, std::vector<uint8_t> bytes)
    : firmware_(fw),
      bytes_(std::move(bytes)),
      path_(vendor_node(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, QUARN_EFI_INITRD_MEDIA_GUID) + end_node()) {
  record_.protocol.LoadFile = load_file;
  record_.owner = this;
  handle_ = fw.add_handle();
  // The handle keeps bare pointers to path_ and record_, so this object must outlive their use.
  fw.add_protocol(handle_, EFI_DEVICE_PATH_PROTOCOL_GUID, path_.data());
  fw.add_protocol(handle_, EFI_LOAD_FILE2_PROTOCOL_GUID, &record_.protocol);
}

EFI_STATUS load_file2_initrd::load_file(EFI_LOAD_FILE2_PROTOCOL* self, EFI_DEVICE_PATH_PROTOCOL* path,
                                        BOOLEAN boot_policy, UINTN* size, void* buffer) {
  load_file2_initrd& provider = *reinterpret_cast<record*>(self)->owner;
  EFI_STATUS status;
  if (provider.firmware_.begin_call(
          {service::LoadFile, {boot_policy, size ? *size : 0, reinterpret_cast<uintptr_t>(buffer)}}, &status))
    return status;
  if (!path || read_device_path(path) != end_node()) {
    provider.firmware_.report_problem("LoadFile was given a path other than the remaining end node");
    return EFI_INVALID_PARAMETER;
  }
  if (boot_policy) return EFI_UNSUPPORTED;
  if (!size) return EFI_INVALID_PARAMETER;
  const std::vector<uint8_t>& bytes = provider.bytes_;
  // With 10 bytes held, a null buffer or a *size of 4 gets *size = 10 and no data.
  if (!buffer || *size < bytes.size()) {
    *size = bytes.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  *size = bytes.size();
  return EFI_SUCCESS;
}

}  // namespace fake
