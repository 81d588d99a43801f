/*
 * Serves a volume's root and files to the stub through protocol function tables: static entry
 * points cast This back to the record that begins with it and reach the volume through owner.
 * OpenVolume makes a root, Open on that root makes files, and both stay in open_ until Close.
 * Calls are logged before their other arguments are checked, so an injected failure comes ahead of
 * argument errors.
 */
#include "fake_file_system.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "efi/guids.h"

namespace fake {
namespace {

constexpr uint64_t attribute_directory = 0x10;
constexpr uint64_t attribute_archive = 0x20;

// Every volume's open handles, so that a This of another volume, or one
// already closed, is known as such.
std::set<EFI_FILE_PROTOCOL*>& all_open_handles() {
  static std::set<EFI_FILE_PROTOCOL*> handles;
  return handles;
}

}  // namespace

volume::volume(firmware& fw, device_path path) : firmware_(fw), path_(std::move(path)) {
  file_system_.protocol.Revision = 0x10000;
  file_system_.protocol.OpenVolume = open_volume;
  file_system_.owner = this;
  handle_ = fw.add_handle();
  // The firmware gets pointers into this object, here and for the bytes of path_, so path_ must
  // not change afterwards.
  fw.add_protocol(handle_, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &file_system_.protocol);
  if (!path_.empty()) fw.add_protocol(handle_, EFI_DEVICE_PATH_PROTOCOL_GUID, path_.data());
}

volume::~volume() {
  // Leaks are reported to the firmware, so it must outlive the volume. Dropping the handles from
  // the shared set makes a later call on one abort in opened.
  for (const auto& [handle, file] : open_) {
    firmware_.report_problem("the stub left " + std::string(file->file ? "a file" : "a root directory") +
                             " open");
    all_open_handles().erase(handle);
  }
}

fake_file& volume::add_file(const std::u16string& name, std::vector<uint8_t> bytes) {
  const uint64_t size = bytes.size();
  // Map entries do not move, so the reference and open handles stay good as files are added.
  // Adding a name again overwrites its entry and resets read_limit, silent_after and directory.
  fake_file& file = files_[name];
  file = {std::move(bytes), size};
  return file;
}

EFI_FILE_PROTOCOL* volume::make_handle(fake_file* file, std::u16string name) {
  auto handle = std::make_unique<open_file>();
  handle->protocol.Revision = 0x10000;
  handle->protocol.Open = open;
  handle->protocol.Close = close;
  handle->protocol.Read = read;
  handle->protocol.GetInfo = get_info;
  handle->owner = this;
  handle->file = file;
  handle->name = std::move(name);
  handle->position = 0;
  // Taken before the move, which leaves handle null; the record itself stays at this address.
  EFI_FILE_PROTOCOL* protocol = &handle->protocol;
  open_[protocol] = std::move(handle);
  all_open_handles().insert(protocol);
  return protocol;
}

// A handle that is not open (closed already, or never opened) belongs to no
// volume, so no firmware can be told: the test ends here.
volume::open_file* volume::opened(EFI_FILE_PROTOCOL* self, const char* service) {
  // Only the pointer's value is looked up, so a closed handle is caught without touching its freed
  // record.
  if (!all_open_handles().count(self)) {
    std::fprintf(stderr, "fake firmware: %s of a file handle that is not open\n", service);
    std::abort();
  }
  return reinterpret_cast<open_file*>(self);
}

EFI_STATUS volume::open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root) {
  volume& v = *reinterpret_cast<file_system*>(self)->owner;
  EFI_STATUS status;
  if (v.firmware_.begin_call({service::OpenVolume, {}}, &status)) return status;
  if (!root) return EFI_INVALID_PARAMETER;
  *root = v.make_handle(nullptr, u"");
  return EFI_SUCCESS;
}

EFI_STATUS volume::open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** file, const CHAR16* name, uint64_t mode,
                        uint64_t attributes) {
  open_file* parent = opened(self, "Open");
  volume& v = *parent->owner;
  const std::u16string units = name ? std::u16string(name) : std::u16string();
  EFI_STATUS status;
  if (v.firmware_.begin_call({service::Open, {mode, attributes}, {}, units}, &status)) return status;
  if (parent->file) {
    v.firmware_.report_problem("Open from a file, not from the root directory");
    return EFI_UNSUPPORTED;
  }
  if (!file || !name || mode != EFI_FILE_MODE_READ || attributes != 0) return EFI_INVALID_PARAMETER;
  std::u16string path = units;
  // For an empty or all-backslash name the search gives npos, which min cuts to the length:
  // "\a.efi" becomes "a.efi", while "\" becomes empty and is not found.
  path.erase(0, std::min(path.find_first_not_of(u'\\'), path.size()));
  const auto found = v.files_.find(path);
  if (path.empty() || found == v.files_.end()) return EFI_NOT_FOUND;
  *file = v.make_handle(&found->second, path);
  return EFI_SUCCESS;
}

EFI_STATUS volume::close(EFI_FILE_PROTOCOL* self) {
  open_file* handle = opened(self, "Close");
  volume& v = *handle->owner;
  EFI_STATUS status;
  // Close always closes, whatever it reports.
  const bool failed = v.firmware_.begin_call({service::Close, {handle->file != nullptr}}, &status);
  all_open_handles().erase(self);
  // This frees the record, so handle must not be used after it.
  v.open_.erase(self);
  return failed ? status : EFI_SUCCESS;
}

EFI_STATUS volume::read(EFI_FILE_PROTOCOL* self, UINTN* size, void* buffer) {
  open_file* handle = opened(self, "Read");
  volume& v = *handle->owner;
  EFI_STATUS status;
  if (v.firmware_.begin_call({service::Read, {size ? *size : 0}}, &status)) return status;
  if (!size) return EFI_INVALID_PARAMETER;
  if (!handle->file) {
    v.firmware_.report_problem("Read of the root directory");
    return EFI_UNSUPPORTED;
  }
  const fake_file& file = *handle->file;
  // Firmware hands out a directory's records; edk2's FAT driver has been
  // seen to fault doing so into the stub's buffer.
  if (file.directory) v.firmware_.report_problem("Read of a directory");
  uint64_t bytes = *size;
  // The position can lie past the end once add_file has put in shorter bytes; the test keeps the
  // subtraction from wrapping.
  const uint64_t left = handle->position < file.bytes.size() ? file.bytes.size() - handle->position : 0;
  bytes = std::min(bytes, left);
  // With 10 bytes, a limit of 4 and requests for 8, successive reads give 4, 4, 2 and then 0.
  if (file.read_limit) bytes = std::min(bytes, file.read_limit);
  // Only the starting position counts: with silent_after 6, a read of 8 from offset 4 may still
  // pass it, and the next gives nothing.
  if (handle->position >= file.silent_after) bytes = 0;
  if (bytes && !buffer) return EFI_INVALID_PARAMETER;
  if (bytes) std::memcpy(buffer, file.bytes.data() + handle->position, bytes);
  handle->position += bytes;
  *size = static_cast<UINTN>(bytes);
  return EFI_SUCCESS;
}

EFI_STATUS volume::get_info(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size, void* buffer) {
  open_file* handle = opened(self, "GetInfo");
  volume& v = *handle->owner;
  EFI_STATUS status;
  if (v.firmware_.begin_call({service::GetInfo, {size ? *size : 0}, type ? *type : EFI_GUID{}}, &status))
    return status;
  if (!type || !size) return EFI_INVALID_PARAMETER;
  if (!(*type == EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
  const std::u16string& name = handle->name;
  const size_t last_separator = name.find_last_of(u'\\');
  const std::u16string leaf = last_separator == std::u16string::npos ? name : name.substr(last_separator + 1);
  // For "EFI\a.efi" the leaf is "a.efi", so 12 bytes follow the structure; the root's empty name
  // still takes 2 for its NUL.
  const UINTN needed = sizeof(EFI_FILE_INFO) + (leaf.size() + 1) * sizeof(CHAR16);
  // The needed size is reported even without a buffer, so a caller can ask with 0, allocate and
  // call again.
  if (*size < needed || !buffer) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_FILE_INFO info{};
  info.Size = needed;
  if (handle->file) {
    info.FileSize = handle->file->reported_size;
    // Rounded up to 512 from the real byte count, even when reported_size differs: 1 gives 512,
    // 513 gives 1024.
    info.PhysicalSize = (handle->file->bytes.size() + 511) & ~uint64_t{511};
    info.Attribute = handle->file->directory ? attribute_directory : attribute_archive;
  } else {
    info.Attribute = attribute_directory;
  }
  std::memcpy(buffer, &info, sizeof info);
  std::memcpy(static_cast<uint8_t*>(buffer) + sizeof info, leaf.c_str(), (leaf.size() + 1) * sizeof(CHAR16));
  *size = needed;
  return EFI_SUCCESS;
}

}  // namespace fake
