// One fake UEFI firmware for every test of the stub: boot and runtime
// services tables over a memory map that really changes with each page and
// pool allocation, pool and page accounting (leaks, double frees, records
// freed while installed), configuration tables, a handle and protocol
// database, variables, a console that captures every OutputString call and
// offers keys, events and Stall on a fake clock, graphics outputs, a
// random-number protocol, a log of every call and failure injection for the
// nth call of any service or protocol function.
//
// One firmware exists at a time; its tables are what the stub sees through
// the system table. Tests set the model up directly (not through services,
// so that set-up counts no calls) and then look at what the stub did.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "efi/console_protocols.h"
#include "efi/loaded_image.h"
#include "efi/system_table.h"
#include "fake_processor.h"
#include "fake_events.h"
#include "fake_graphics.h"
#include "fake_rng.h"
#include "memory_model.h"

namespace fake {

enum class service {
  AllocatePages,
  FreePages,
  GetMemoryMap,
  AllocatePool,
  FreePool,
  CreateEvent,
  SetTimer,
  WaitForEvent,
  CloseEvent,
  HandleProtocol,
  LocateHandle,
  LocateDevicePath,
  InstallConfigurationTable,
  ExitBootServices,
  Stall,
  DisconnectController,
  LocateProtocol,
  GetVariable,
  SetVariable,
  SetVirtualAddressMap,
  OutputString,
  // Members of the protocol fakes, logged as calls like the services.
  PciGetLocation,
  PciRead,
  PciWrite,
  GetMemoryAttributes,
  SetMemoryAttributes,
  ClearMemoryAttributes,
  ReadKeyStroke,
  QueryMode,
  SetMode,
  GetRNG,
  OpenVolume,
  Open,
  Close,
  Read,
  GetInfo,
  ConvertTextToDevicePath,
  LoadFile,
  GetEventLog,
  HashLogExtendEvent,
};
inline constexpr unsigned service_count = static_cast<unsigned>(service::HashLogExtendEvent) + 1;
const char* service_name(service s);

// One call as the stub made it: the numeric arguments in the order of the
// service's parameters (values pointed to are read on entry), and the GUID or
// name it passed.
struct call {
  service which;
  std::vector<uint64_t> arguments = {};
  EFI_GUID guid = {};
  std::u16string name = {};
};

struct pool_block {
  void* address;
  uint64_t size;
  EFI_MEMORY_TYPE type;
  uint64_t model_start;  // the pages that the block takes in the memory map
  uint64_t model_pages;
};

struct page_allocation {
  uint64_t start;
  uint64_t pages;
  EFI_MEMORY_TYPE type;
};

struct variable {
  uint32_t attributes;
  std::vector<uint8_t> data;
};

bool operator==(const EFI_GUID& a, const EFI_GUID& b);
inline bool operator!=(const EFI_GUID& a, const EFI_GUID& b) { return !(a == b); }

class firmware;
// The firmware that exists now; for the entry points of its protocols.
firmware& current_firmware();

class firmware {
 public:
  // 256 MiB of free memory at 0x40000000 (QEMU's virt board), descriptors of
  // 48 bytes, version 1 (as edk2 reports them).
  firmware();
  ~firmware();
  firmware(const firmware&) = delete;
  firmware& operator=(const firmware&) = delete;

  EFI_SYSTEM_TABLE* system_table() { return &system_table_; }
  EFI_HANDLE image_handle() const { return image_handle_; }
  // Installed on image_handle().
  EFI_LOADED_IMAGE_PROTOCOL& loaded_image() { return loaded_image_; }
  // Copies the bytes into a block of exactly that size and points the loaded
  // image's LoadOptions and LoadOptionsSize at it.
  void set_load_options(const void* bytes, uint32_t size);
  // The units and their NUL, as the UEFI Shell passes a command line.
  void set_load_options(const std::u16string& text);

  // Memory map.
  void set_memory_map(std::vector<memory_region> regions) { memory_.set_regions(std::move(regions)); }
  const std::vector<memory_region>& memory_map() const { return memory_.regions(); }
  uint64_t map_key() const { return memory_.key(); }
  void set_descriptor_size(uint32_t size) { descriptor_size_ = size; }
  void set_descriptor_version(uint32_t version) { descriptor_version_ = version; }

  // Accounting.
  std::vector<pool_block> outstanding_pool() const;
  std::vector<page_allocation> outstanding_pages() const;
  bool nothing_allocated() const { return pool_.empty() && pages_.empty() && events_.empty(); }
  std::string allocation_report() const;
  // A pool block in the accounting without a call of AllocatePool: what the
  // firmware hands out for the caller to free, or what an earlier loader
  // left. Null when memory is out.
  void* take_pool(EFI_MEMORY_TYPE type, UINTN size);
  // Misuse seen so far: double or unknown frees, records freed while
  // installed, calls of services the fake does not model.
  const std::vector<std::string>& problems() const { return problems_; }
  // The problems so far, forgotten by the firmware: for tests that cause them.
  std::vector<std::string> take_problems() { return std::move(problems_); }

  // Configuration tables.
  void install_table(const EFI_GUID& guid, void* table);
  void* table(const EFI_GUID& guid) const;
  // Sets the raw list, duplicates and all.
  void set_tables(std::vector<EFI_CONFIGURATION_TABLE> tables);
  const std::vector<EFI_CONFIGURATION_TABLE>& tables() const { return tables_; }

  // Handles and protocols, in the order they were added.
  EFI_HANDLE add_handle();
  void add_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);

  // Variables.
  void set_variable(const std::u16string& name, const EFI_GUID& vendor, uint32_t attributes,
                    std::vector<uint8_t> data);
  const variable* find_variable(const std::u16string& name, const EFI_GUID& vendor) const;

  // Events, Stall and the console's keys, on the fake clock (fake_events.h).
  uint64_t clock() const { return clock_; }
  void press_key(EFI_INPUT_KEY key, uint64_t at = 0);
  // Events that the stub created and has not closed.
  size_t open_events() const { return events_.size(); }

  // A handle with a graphics output of these modes, set to mode current, its
  // framebuffer at ramfb_frame_buffer, tagged with EFI_CONSOLE_OUT_DEVICE_GUID
  // when console_out.
  graphics_output& add_graphics_output(std::vector<graphics_mode> modes, uint32_t current, bool console_out);
  // A handle with a random-number protocol.
  rng_source& add_rng();

  // Console output: one entry per OutputString call, its units without the
  // terminating 0.
  const std::vector<std::u16string>& output_calls() const { return output_calls_; }
  std::u16string output() const;
  // The output as bytes, for text that is ASCII.
  std::string output_ascii() const;

  // Leaving boot services: a call of any boot service or of the console
  // after a successful ExitBootServices is a problem (exit_services.cpp).
  bool boot_services_exited() const { return boot_services_exited_; }
  // The descriptors that SetVirtualAddressMap was given, once it was called.
  const std::optional<std::vector<uint8_t>>& virtual_address_map() const { return virtual_address_map_; }

  // The nth call (from 1, counted since this firmware was made) of the
  // service does nothing but return status.
  void fail_call(service which, unsigned nth, EFI_STATUS status);
  unsigned call_count(service which) const;
  const std::vector<call>& calls() const { return calls_; }
  std::vector<call> calls_of(service which) const;

  // The processor registers the stub reads (fake_processor.h).
  processor_registers& processor() { return processor_.registers; }

  // For the fakes of protocols, which live beside the firmware: the call log
  // and failure injection (true with *status set when this call is to fail),
  // misuse, and pool that the firmware hands out of its own accord.
  bool begin_call(call c, EFI_STATUS* status) { return begin(std::move(c), status); }
  void report_problem(std::string text) { problem(std::move(text)); }
  void* firmware_pool(uint64_t size);

 private:
  struct entry_points;
  friend struct entry_points;
  // Those of the protocols, each in the file of its model.
  struct console_in_entry_points;
  struct graphics_entry_points;
  struct rng_entry_points;
  friend struct console_in_entry_points;
  friend struct graphics_entry_points;
  friend struct rng_entry_points;

  struct handle_record {
    std::vector<std::pair<EFI_GUID, void*>> protocols;
  };
  struct variable_key {
    std::u16string name;
    std::string vendor;  // the GUID's 16 bytes
    bool operator<(const variable_key& other) const;
  };

  // Logs the call; true with *status set when this call is to fail.
  bool begin(call c, EFI_STATUS* status);
  void problem(std::string text);
  bool valid_handle(EFI_HANDLE handle) const;
  void publish_tables();

  EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                            EFI_PHYSICAL_ADDRESS* memory);
  EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  EFI_STATUS get_memory_map(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key, UINTN* descriptor_size,
                            uint32_t* descriptor_version);
  EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
  EFI_STATUS free_pool(void* buffer);
  EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface);
  EFI_STATUS locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* key, UINTN* size,
                           EFI_HANDLE* buffer);
  EFI_STATUS locate_protocol(const EFI_GUID* guid, void* registration, void** interface);
  EFI_STATUS locate_device_path(const EFI_GUID* guid, EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device);
  EFI_STATUS install_configuration_table(const EFI_GUID* guid, void* table);
  EFI_STATUS disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child);
  EFI_STATUS get_variable(const CHAR16* name, const EFI_GUID* vendor, uint32_t* attributes, UINTN* size,
                          void* data);
  EFI_STATUS set_variable(const CHAR16* name, const EFI_GUID* vendor, uint32_t attributes, UINTN size,
                          const void* data);
  EFI_STATUS output_string(const CHAR16* text);
  EFI_STATUS exit_boot_services(EFI_HANDLE handle, UINTN key);
  EFI_STATUS set_virtual_address_map(UINTN size, UINTN descriptor_size, uint32_t version, EFI_MEMORY_DESCRIPTOR* map);
  void note_call_after_exit(service which);
  EFI_STATUS not_modelled(service which);
  void set_up_console_in();
  bool known_event(EFI_EVENT event) const;
  bool signalled(EFI_EVENT event) const;
  bool next_signal(EFI_EVENT event, uint64_t* at) const;
  EFI_STATUS create_event(uint32_t type, EFI_TPL tpl, void* notify, void* context, EFI_EVENT* event);
  EFI_STATUS set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, uint64_t time);
  EFI_STATUS wait_for_event(UINTN count, EFI_EVENT* events, UINTN* index);
  EFI_STATUS close_event(EFI_EVENT event);
  EFI_STATUS stall(UINTN microseconds);
  EFI_STATUS read_key_stroke(EFI_INPUT_KEY* key);

  graphics_output* output_of(EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol);
  EFI_STATUS query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol, uint32_t number, UINTN* size,
                        EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info);
  EFI_STATUS set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol, uint32_t number);

  EFI_STATUS get_rng(EFI_RNG_PROTOCOL* protocol, const EFI_GUID* algorithm, UINTN length, uint8_t* value);

  EFI_SYSTEM_TABLE system_table_{};
  EFI_BOOT_SERVICES boot_services_{};
  EFI_RUNTIME_SERVICES runtime_services_{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL console_out_{};
  EFI_LOADED_IMAGE_PROTOCOL loaded_image_{};
  EFI_HANDLE image_handle_ = nullptr;
  std::unique_ptr<uint8_t[]> load_options_;

  memory_model memory_;
  uint32_t descriptor_size_ = 48;
  uint32_t descriptor_version_ = 1;
  std::map<void*, pool_block> pool_;
  std::map<uint64_t, page_allocation> pages_;  // by start, never overlapping

  std::vector<EFI_CONFIGURATION_TABLE> tables_;
  std::vector<std::unique_ptr<handle_record>> handles_;
  std::map<variable_key, variable> variables_;
  std::vector<std::u16string> output_calls_;

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL console_in_{};
  event_record key_event_{0};  // the console's WaitForKey: the firmware's own
  std::vector<std::unique_ptr<event_record>> events_;
  std::deque<pending_key> keys_;
  uint64_t clock_ = 0;
  std::vector<std::unique_ptr<graphics_output>> graphics_outputs_;
  std::vector<std::unique_ptr<rng_source>> rng_sources_;

  std::vector<call> calls_;
  unsigned counts_[service_count] = {};
  std::map<std::pair<unsigned, unsigned>, EFI_STATUS> failures_;  // (service, nth)
  std::vector<std::string> problems_;
  processor_model processor_{*this};

  bool boot_services_exited_ = false;
  std::optional<std::vector<uint8_t>> virtual_address_map_;
};

}  // namespace fake
