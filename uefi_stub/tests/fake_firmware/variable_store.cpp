// Variables, kept by name and vendor GUID.
#include <cstring>

#include "fake_firmware.h"

namespace fake {
namespace {

// The explicit length keeps zero bytes inside the GUID from ending the string early.
std::string guid_bytes(const EFI_GUID& guid) { return std::string(reinterpret_cast<const char*>(&guid), sizeof guid); }

}  // namespace

bool firmware::variable_key::operator<(const variable_key& other) const {
  return name != other.name ? name < other.name : vendor < other.vendor;
}

// Sets up a variable without a service call: nothing passes through begin and nothing is checked.
// Empty data is stored here, where the service of the same name would delete.
void firmware::set_variable(const std::u16string& name, const EFI_GUID& vendor, uint32_t attributes,
                            std::vector<uint8_t> data) {
  variables_[{name, guid_bytes(vendor)}] = {attributes, std::move(data)};
}

// The pointer leads into the store itself, so it dangles once the variable is deleted.
const variable* firmware::find_variable(const std::u16string& name, const EFI_GUID& vendor) const {
  const auto v = variables_.find({name, guid_bytes(vendor)});
  return v == variables_.end() ? nullptr : &v->second;
}

EFI_STATUS firmware::get_variable(const CHAR16* name, const EFI_GUID* vendor, uint32_t* attributes, UINTN* size,
                                  void* data) {
  EFI_STATUS status;
  // begin wants the name, so it is copied first, with an empty string in place of null, which a
  // u16string cannot be built from. The null check proper waits until begin has had the call.
  const std::u16string text = name ? std::u16string(name) : std::u16string();
  if (begin({service::GetVariable, {size ? *size : 0}, vendor ? *vendor : EFI_GUID{}, text}, &status)) return status;
  if (!name || !vendor || !size) return EFI_INVALID_PARAMETER;
  const variable* v = find_variable(text, *vendor);
  if (!v) return EFI_NOT_FOUND;
  // This comes before the check of data, so a null buffer with a size of 0 serves as a probe for a
  // variable that has data. The attributes are not written on this way out.
  if (*size < v->data.size()) {
    *size = v->data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!data) return EFI_INVALID_PARAMETER;
  std::memcpy(data, v->data.data(), v->data.size());
  *size = v->data.size();
  if (attributes) *attributes = v->attributes;
  return EFI_SUCCESS;
}

// A size of 0 or no attributes deletes the variable.
EFI_STATUS firmware::set_variable(const CHAR16* name, const EFI_GUID* vendor, uint32_t attributes, UINTN size,
                                  const void* data) {
  EFI_STATUS status;
  const std::u16string text = name ? std::u16string(name) : std::u16string();
  if (begin({service::SetVariable, {attributes, size}, vendor ? *vendor : EFI_GUID{}, text}, &status)) return status;
  // Null data is fine with a size of 0, the form that deletes.
  if (!name || !vendor || (size && !data)) return EFI_INVALID_PARAMETER;
  const variable_key key{text, guid_bytes(*vendor)};
  if (size == 0 || attributes == 0) {
    if (variables_.erase(key) == 0) return EFI_NOT_FOUND;
    return EFI_SUCCESS;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The old value and attributes are replaced as a whole, and the bytes are copied, so the
  // caller's buffer is not needed afterwards.
  variables_[key] = {attributes, std::vector<uint8_t>(bytes, bytes + size)};
  return EFI_SUCCESS;
}

}  // namespace fake
