// Handles with their protocols, and the configuration tables.
#include <cstring>

#include "fake_firmware.h"

namespace fake {

// The handle is the address of the record itself. Each record is allocated separately, so handles
// stay valid when the vector grows.
EFI_HANDLE firmware::add_handle() {
  handles_.push_back(std::make_unique<handle_record>());
  return handles_.back().get();
}

// The handle is cast without a check and must come from add_handle. A second entry with the same
// GUID is kept, but lookups return the first.
void firmware::add_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
  static_cast<handle_record*>(handle)->protocols.emplace_back(guid, interface);
}

// Compares addresses only and never follows the pointer, so any value may be passed in.
bool firmware::valid_handle(EFI_HANDLE handle) const {
  for (const auto& h : handles_)
    if (h.get() == handle) return true;
  return false;
}

EFI_STATUS firmware::handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface) {
  EFI_STATUS status;
  if (begin({service::HandleProtocol, {reinterpret_cast<uintptr_t>(handle)}, guid ? *guid : EFI_GUID{}}, &status))
    return status;
  // The handle has to be validated before the cast below reads its protocols.
  if (!guid || !interface || !valid_handle(handle)) return EFI_INVALID_PARAMETER;
  for (const auto& [g, p] : static_cast<handle_record*>(handle)->protocols) {
    if (g == *guid) {
      *interface = p;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS firmware::locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* key, UINTN* size,
                                   EFI_HANDLE* buffer) {
  EFI_STATUS status;
  if (begin({service::LocateHandle, {type, size ? *size : 0}, guid ? *guid : EFI_GUID{}}, &status)) return status;
  if (!size || (type == ByProtocol && !guid)) return EFI_INVALID_PARAMETER;
  if (type != AllHandles && type != ByProtocol) return EFI_UNSUPPORTED;
  std::vector<EFI_HANDLE> found;
  for (const auto& h : handles_) {
    bool match = type == AllHandles;
    // With AllHandles match is already true, so a null guid is not dereferenced; ByProtocol
    // without one was refused above.
    for (const auto& [g, p] : h->protocols) match = match || g == *guid;
    if (match) found.push_back(h.get());
  }
  if (found.empty()) return EFI_NOT_FOUND;
  const UINTN needed = found.size() * sizeof(EFI_HANDLE);
  // With 4-byte handles, three matches need 12 bytes; a *size of 8 gets *size = 12 and no handles.
  // A null buffer with a *size of 0 therefore serves as the size query.
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!buffer) return EFI_INVALID_PARAMETER;
  std::memcpy(buffer, found.data(), needed);
  *size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS firmware::locate_protocol(const EFI_GUID* guid, void* registration, void** interface) {
  EFI_STATUS status;
  if (begin({service::LocateProtocol, {reinterpret_cast<uintptr_t>(registration)}, guid ? *guid : EFI_GUID{}},
            &status))
    return status;
  if (!guid || !interface) return EFI_INVALID_PARAMETER;
  // Handles are searched in the order they were added, so the oldest one with the protocol wins.
  for (const auto& h : handles_) {
    for (const auto& [g, p] : h->protocols) {
      if (g == *guid) {
        *interface = p;
        return EFI_SUCCESS;
      }
    }
  }
  *interface = nullptr;
  return EFI_NOT_FOUND;
}

// Growing or replacing the vector can move its storage, so this must follow each change to its
// length or the system table keeps a stale pointer or count.
void firmware::publish_tables() {
  system_table_.NumberOfTableEntries = tables_.size();
  system_table_.ConfigurationTable = tables_.empty() ? nullptr : tables_.data();
}

void firmware::install_table(const EFI_GUID& guid, void* table) {
  for (EFI_CONFIGURATION_TABLE& t : tables_) {
    if (t.VendorGuid == guid) {
      // The array stays where it is, so nothing needs publishing. A null table is stored as it is
      // here, whereas install_configuration_table removes the entry.
      t.VendorTable = table;
      return;
    }
  }
  tables_.push_back({guid, table});
  publish_tables();
}

// Null means either no entry or an entry whose pointer is null.
void* firmware::table(const EFI_GUID& guid) const {
  for (const EFI_CONFIGURATION_TABLE& t : tables_)
    if (t.VendorGuid == guid) return t.VendorTable;
  return nullptr;
}

void firmware::set_tables(std::vector<EFI_CONFIGURATION_TABLE> tables) {
  tables_ = std::move(tables);
  publish_tables();
}

EFI_STATUS firmware::install_configuration_table(const EFI_GUID* guid, void* table) {
  EFI_STATUS status;
  if (begin({service::InstallConfigurationTable, {reinterpret_cast<uintptr_t>(table)}, guid ? *guid : EFI_GUID{}},
            &status))
    return status;
  if (!guid) return EFI_INVALID_PARAMETER;
  for (auto t = tables_.begin(); t != tables_.end(); ++t) {
    if (t->VendorGuid == *guid) {
      if (table)
        t->VendorTable = table;
      else
        tables_.erase(t);
      publish_tables();
      return EFI_SUCCESS;
    }
  }
  // Null asks for removal, and there was no entry to remove.
  if (!table) return EFI_NOT_FOUND;
  tables_.push_back({*guid, table});
  publish_tables();
  return EFI_SUCCESS;
}

}  // namespace fake
