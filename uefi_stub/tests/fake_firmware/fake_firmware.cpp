// The firmware's tables, the entry points behind them, the call log and
// failure injection, and the console.
#include "fake_firmware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "efi/guids.h"

namespace fake {
namespace {

// Fills in UEFI system, boot and runtime tables whose entries are plain functions, and leads calls
// made through them to the one live firmware object. The constructor claims the pointer below,
// fills the tables, gives the memory model its first region and registers the image handle; the
// destructor gives the pointer up. A call passes from a table entry to current() and on to a
// private member. The members here that answer a service start with begin, which counts and logs
// the call and looks for an injected failure. Misuse is gathered as text for the test to read,
// while a missing or second firmware aborts the process.
firmware* active = nullptr;

// Most services get no argument that could lead back to the object, so it is found through active.
// With no firmware alive there is no problem list to write to, hence the abort.
firmware& current() {
  if (!active) {
    std::fprintf(stderr, "fake firmware: a service was called while no firmware exists\n");
    std::abort();
  }
  return *active;
}

// On a little-endian machine the text reads in memory order: the lowest byte, 0x42, is 'B' and the
// highest, 0x56, is 'V'.
constexpr uint64_t boot_services_signature = 0x56524553544f4f42ull;     // "BOOTSERV"
constexpr uint64_t runtime_services_signature = 0x56524553544e5552ull;  // "RUNTSERV"
// Major version in the upper 16 bits, minor in the lower: 2 and 70 give 0x00020046, which is UEFI
// 2.7.
constexpr uint32_t uefi_revision = (2u << 16) | 70;

}  // namespace

// The names stand in the order of enum service, so a new enumerator needs its name at the same
// position. A surplus name fails to compile, but a missing one only leaves a null pointer at the
// end of the array.
const char* service_name(service s) {
  static const char* const names[service_count] = {
      "AllocatePages", "FreePages",     "GetMemoryMap",         "AllocatePool",
      "FreePool",      "CreateEvent",   "SetTimer",             "WaitForEvent",
      "CloseEvent",    "HandleProtocol", "LocateHandle",        "LocateDevicePath",
      "InstallConfigurationTable",      "ExitBootServices",     "Stall",
      "DisconnectController",           "LocateProtocol",       "GetVariable",
      "SetVariable",   "SetVirtualAddressMap",                  "OutputString",
      "PciGetLocation", "PciRead",     "PciWrite",             "GetMemoryAttributes",
      "SetMemoryAttributes",            "ClearMemoryAttributes",
      "ReadKeyStroke", "QueryMode",     "SetMode",              "GetRNG",
      "OpenVolume",    "Open",          "Close",                "Read",
      "GetInfo",       "ConvertTextToDevicePath",               "LoadFile",
      "GetEventLog",   "HashLogExtendEvent"};
  return names[static_cast<unsigned>(s)];
}

// Comparing raw bytes works because the GUID's fields (4, 2, 2 and 8 bytes) leave no padding
// between them.
bool operator==(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

firmware& current_firmware() { return current(); }

// Plain functions with the firmware's signatures, for the tables.
struct firmware::entry_points {
  // Being nested in firmware lets these functions call its private members, and being static lets
  // them be stored as ordinary function pointers.
  static EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                  EFI_PHYSICAL_ADDRESS* memory) {
    return current().allocate_pages(type, memory_type, pages, memory);
  }
  static EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) { return current().free_pages(memory, pages); }
  static EFI_STATUS GetMemoryMap(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key, UINTN* descriptor_size,
                                 uint32_t* descriptor_version) {
    return current().get_memory_map(size, map, key, descriptor_size, descriptor_version);
  }
  static EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
    return current().allocate_pool(type, size, buffer);
  }
  static EFI_STATUS FreePool(void* buffer) { return current().free_pool(buffer); }
  static EFI_STATUS CreateEvent(uint32_t type, EFI_TPL tpl, void* notify, void* context, EFI_EVENT* event) {
    return current().create_event(type, tpl, notify, context, event);
  }
  static EFI_STATUS SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, uint64_t time) {
    return current().set_timer(event, type, time);
  }
  static EFI_STATUS WaitForEvent(UINTN count, EFI_EVENT* events, UINTN* index) {
    return current().wait_for_event(count, events, index);
  }
  static EFI_STATUS CloseEvent(EFI_EVENT event) { return current().close_event(event); }
  static EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface) {
    return current().handle_protocol(handle, guid, interface);
  }
  static EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* key, UINTN* size,
                                 EFI_HANDLE* buffer) {
    return current().locate_handle(type, guid, key, size, buffer);
  }
  static EFI_STATUS LocateDevicePath(const EFI_GUID* guid, EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device) {
    return current().locate_device_path(guid, path, device);
  }
  static EFI_STATUS InstallConfigurationTable(const EFI_GUID* guid, void* table) {
    return current().install_configuration_table(guid, table);
  }
  static EFI_STATUS ExitBootServices(EFI_HANDLE handle, UINTN key) { return current().exit_boot_services(handle, key); }
  static EFI_STATUS Stall(UINTN microseconds) { return current().stall(microseconds); }
  static EFI_STATUS DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
    return current().disconnect_controller(controller, driver, child);
  }
  static EFI_STATUS LocateProtocol(const EFI_GUID* guid, void* registration, void** interface) {
    return current().locate_protocol(guid, registration, interface);
  }
  static EFI_STATUS GetVariable(const CHAR16* name, const EFI_GUID* vendor, uint32_t* attributes, UINTN* size,
                                void* data) {
    return current().get_variable(name, vendor, attributes, size, data);
  }
  static EFI_STATUS SetVariable(const CHAR16* name, const EFI_GUID* vendor, uint32_t attributes, UINTN size,
                                const void* data) {
    return current().set_variable(name, vendor, attributes, size, data);
  }
  static EFI_STATUS SetVirtualAddressMap(UINTN size, UINTN descriptor_size, uint32_t version,
                                         EFI_MEMORY_DESCRIPTOR* map) {
    return current().set_virtual_address_map(size, descriptor_size, version, map);
  }
  // The protocol pointer is dropped: ConOut and StdErr share one console object, so text sent to
  // either lands in the same log.
  static EFI_STATUS OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* text) {
    return current().output_string(text);
  }
};

firmware::firmware() {
  // A second object would take over active and receive the calls meant for the first.
  if (active) {
    std::fprintf(stderr, "fake firmware: only one firmware may exist at a time\n");
    std::abort();
  }
  active = this;

  // Signature, revision, header size, then a CRC32 and a reserved field that are both left 0.
  boot_services_.Hdr = {boot_services_signature, uefi_revision, sizeof boot_services_, 0, 0};
  boot_services_.AllocatePages = entry_points::AllocatePages;
  boot_services_.FreePages = entry_points::FreePages;
  boot_services_.GetMemoryMap = entry_points::GetMemoryMap;
  boot_services_.AllocatePool = entry_points::AllocatePool;
  boot_services_.FreePool = entry_points::FreePool;
  boot_services_.CreateEvent = entry_points::CreateEvent;
  boot_services_.SetTimer = entry_points::SetTimer;
  boot_services_.WaitForEvent = entry_points::WaitForEvent;
  boot_services_.CloseEvent = entry_points::CloseEvent;
  boot_services_.HandleProtocol = entry_points::HandleProtocol;
  boot_services_.LocateHandle = entry_points::LocateHandle;
  boot_services_.LocateDevicePath = entry_points::LocateDevicePath;
  boot_services_.InstallConfigurationTable = entry_points::InstallConfigurationTable;
  boot_services_.ExitBootServices = entry_points::ExitBootServices;
  boot_services_.Stall = entry_points::Stall;
  boot_services_.DisconnectController = entry_points::DisconnectController;
  boot_services_.LocateProtocol = entry_points::LocateProtocol;

  runtime_services_.Hdr = {runtime_services_signature, uefi_revision, sizeof runtime_services_, 0, 0};
  runtime_services_.GetVariable = entry_points::GetVariable;
  runtime_services_.SetVariable = entry_points::SetVariable;
  runtime_services_.SetVirtualAddressMap = entry_points::SetVirtualAddressMap;

  console_out_.OutputString = entry_points::OutputString;
  set_up_console_in();

  system_table_.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, uefi_revision, sizeof system_table_, 0, 0};
  system_table_.FirmwareRevision = 0x10000;
  system_table_.ConOut = &console_out_;
  system_table_.StdErr = &console_out_;
  system_table_.RuntimeServices = &runtime_services_;
  system_table_.BootServices = &boot_services_;
  publish_tables();

  // 0x10000 pages of 4 KiB are 0x10000000 bytes, so the region ends at 0x50000000.
  memory_.set_regions({{EfiConventionalMemory, 0x40000000, 0x10000, 0}});

  // The handle must exist before the loaded image can be installed on it.
  image_handle_ = add_handle();
  loaded_image_.Revision = 0x1000;
  loaded_image_.SystemTable = &system_table_;
  add_protocol(image_handle_, EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_image_);
}

firmware::~firmware() {
  // Blocks that the stub never freed are released here, so a leak that a test provokes does not
  // outlive the firmware.
  for (auto& [address, block] : pool_) std::free(address);
  // Lets the next test construct its own firmware.
  active = nullptr;
}

void firmware::set_load_options(const void* bytes, uint32_t size) {
  // The earlier block is freed before the copy, so bytes must not point into the current options,
  // and pointers the stub kept to them go stale. With size 0, LoadOptions becomes null and bytes
  // is not read.
  load_options_.reset(size ? new uint8_t[size] : nullptr);
  if (size) std::memcpy(load_options_.get(), bytes, size);
  loaded_image_.LoadOptions = load_options_.get();
  loaded_image_.LoadOptionsSize = size;
}

void firmware::set_load_options(const std::u16string& text) {
  // The size is in bytes and includes the terminating NUL: three characters give (3 + 1) * 2 = 8.
  set_load_options(text.c_str(), static_cast<uint32_t>((text.size() + 1) * sizeof(CHAR16)));
}

// On false, *status is left untouched and the service goes on; on true, the caller must return
// *status at once, before it changes the model.
bool firmware::begin(call c, EFI_STATUS* status) {
  const unsigned index = static_cast<unsigned>(c.which);
  // Counting comes before the lookup, so the first call is number 1. After
  // fail_call(service::AllocatePool, 2, s), the first AllocatePool proceeds and the second returns
  // s.
  const unsigned nth = ++counts_[index];
  note_call_after_exit(c.which);
  // The move comes after the last use of c. A call that is about to fail is logged as well.
  calls_.push_back(std::move(c));
  const auto failure = failures_.find({index, nth});
  if (failure == failures_.end()) return false;
  *status = failure->second;
  return true;
}

// Only records the text; the service that reports it still chooses its own return status.
void firmware::problem(std::string text) { problems_.push_back(std::move(text)); }

EFI_STATUS firmware::not_modelled(service which) {
  EFI_STATUS status = EFI_UNSUPPORTED;
  // An injected failure takes precedence and records no problem, so a test can script a status
  // even for a service without a model.
  if (begin({which, {}}, &status)) return status;
  problem(std::string("the fake does not model ") + service_name(which));
  return EFI_UNSUPPORTED;
}

void firmware::fail_call(service which, unsigned nth, EFI_STATUS status) {
  // Setting the same service and number again replaces the status. The number must lie beyond the
  // calls already made, or it is never reached; 0 matches no call.
  failures_[{static_cast<unsigned>(which), nth}] = status;
}

// Includes calls that were made to fail.
unsigned firmware::call_count(service which) const { return counts_[static_cast<unsigned>(which)]; }

std::vector<call> firmware::calls_of(service which) const {
  std::vector<call> result;
  for (const call& c : calls_)
    if (c.which == which) result.push_back(c);
  return result;
}

EFI_STATUS firmware::output_string(const CHAR16* text) {
  EFI_STATUS status;
  // A null text is treated as an empty string, so it is logged with length 0. The copy is made
  // before begin because the log entry holds the number of units.
  std::u16string units = text ? std::u16string(text) : std::u16string();
  if (begin({service::OutputString, {units.size()}}, &status)) return status;
  // Reached only when no failure was injected, so failed output never shows up in output().
  output_calls_.push_back(std::move(units));
  return EFI_SUCCESS;
}

std::u16string firmware::output() const {
  std::u16string all;
  // Joined without separators: line breaks appear only where the stub printed them.
  for (const std::u16string& units : output_calls_) all += units;
  return all;
}

std::string firmware::output_ascii() const {
  std::string text;
  // Works on single UTF-16 units, so a character outside ASCII becomes '?', and one stored as a
  // surrogate pair becomes two.
  for (CHAR16 unit : output()) text += unit < 0x80 ? static_cast<char>(unit) : '?';
  return text;
}

}  // namespace fake
