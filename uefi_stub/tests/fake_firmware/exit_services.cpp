// ExitBootServices and SetVirtualAddressMap, and the rule that nothing but
// runtime services is called once boot services are gone.
#include <cstring>

#include "fake_firmware.h"

namespace fake {
namespace {

bool is_runtime_service(service which) {
  return which == service::GetVariable || which == service::SetVariable || which == service::SetVirtualAddressMap;
}

}  // namespace

void firmware::note_call_after_exit(service which) {
  if (boot_services_exited_ && !is_runtime_service(which))
    problem(std::string(service_name(which)) + " called after ExitBootServices");
}

// As firmware does, it refuses a key that no longer names the current map.
EFI_STATUS firmware::exit_boot_services(EFI_HANDLE handle, UINTN key) {
  EFI_STATUS status;
  if (begin({service::ExitBootServices, {reinterpret_cast<uintptr_t>(handle), key}}, &status)) return status;
  if (handle != image_handle_ || key != static_cast<UINTN>(memory_.key())) return EFI_INVALID_PARAMETER;
  boot_services_exited_ = true;
  return EFI_SUCCESS;
}

// Once, after ExitBootServices; the descriptors are kept as given.
EFI_STATUS firmware::set_virtual_address_map(UINTN size, UINTN descriptor_size, uint32_t version,
                                             EFI_MEMORY_DESCRIPTOR* map) {
  EFI_STATUS status;
  if (begin({service::SetVirtualAddressMap, {size, descriptor_size, version}}, &status)) return status;
  if (!boot_services_exited_ || virtual_address_map_) {
    problem(virtual_address_map_ ? "SetVirtualAddressMap called twice" : "SetVirtualAddressMap called before ExitBootServices");
    return EFI_UNSUPPORTED;
  }
  if (size != 0 && (!map || descriptor_size == 0 || size % descriptor_size != 0)) return EFI_INVALID_PARAMETER;
  const auto* bytes = reinterpret_cast<const uint8_t*>(map);
  virtual_address_map_.emplace(bytes, bytes + size);
  return EFI_SUCCESS;
}

}  // namespace fake
