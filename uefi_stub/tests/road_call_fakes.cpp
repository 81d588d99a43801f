#include "road_call_fakes.h"

#include <cstring>

#include "efi/guids.h"
#include "memory_map.h"
#include "startup_entry.h"
#include "system_table.h"

road_fakes road;

// Finds the earliest call of that name. The pointer leads into `calls`, so it goes stale once
// another call is logged or `road` is reset.
const road_call* road_fakes::find(const std::string& name) const {
  for (const road_call& c : calls)
    if (c.name == name) return &c;
  return nullptr;
}

std::vector<std::string> road_fakes::names() const {
  std::vector<std::string> result;
  for (const road_call& c : calls) result.push_back(c.name);
  return result;
}

namespace {

constexpr uint32_t reservation_offset = 0x3000;
constexpr uint32_t reservation_bytes = 0x2000000;
constexpr uint32_t destination_offset = 0x8000;
constexpr uint32_t display_record_bytes = 64;

void log_call(const char* name, std::vector<uint64_t> arguments = {}) {
  // The count is taken before the fake does its own firmware work: after 5 firmware calls,
  // reserve_kernel_region is logged with 5, and its AllocatePages comes after that. Without a
  // firmware the count is 0.
  road.calls.push_back({name, road.firmware ? road.firmware->calls().size() : 0, std::move(arguments)});
}

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

namespace stub {

EFI_STATUS reserve_kernel_region(uint32_t* kernel_destination, uint32_t* image_bytes, uint32_t* reserve_addr,
                                 uint32_t* reserve_bytes) {
  log_call("reserve_kernel_region");
  if (road.reserve_status != EFI_SUCCESS) return road.reserve_status;
  // With a kernel_base of 0x7B200000 the reservation starts at 0x7B203000 and the kernel
  // destination, 0x5000 further on, is 0x7B208000.
  const uint32_t start = road.kernel_base + reservation_offset;
  EFI_PHYSICAL_ADDRESS pages = start;
  // AllocateAddress takes exactly this range or fails, so the test's memory map needs 0x2000 free
  // pages at `start`. On failure the four outputs stay unwritten.
  const EFI_STATUS status =
      boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, reservation_bytes >> EFI_PAGE_SHIFT, &pages);
  if (status != EFI_SUCCESS) return status;
  *kernel_destination = road.kernel_base + destination_offset;
  *image_bytes = 0;
  *reserve_addr = start;
  *reserve_bytes = reservation_bytes;
  return EFI_SUCCESS;
}

EFI_STATUS check_cpu_and_record_state() {
  log_call("check_cpu_and_record_state");
  return road.cpu_status;
}

void record_handover_cpu_state() {
  // Both facts are logged as 0 or 1. Unlike log_call, this needs road.firmware to be set.
  log_call("record_handover_cpu_state",
           {road.firmware->boot_services_exited(), road.firmware->virtual_address_map().has_value()});
}

void stop_pci_bus_mastering() {
  log_call("stop_pci_bus_mastering");
  // Lets a test look at or change things at this very point of the road. An empty std::function
  // would throw when called, hence the check.
  if (road.on_stop_pci) road.on_stop_pci();
}

display_info_record* display_info_alloc() {
  log_call("display_info_alloc");
  // This failure comes before any firmware call, so it leaves nothing allocated and adds nothing
  // to the firmware's log.
  if (road.display_alloc_fails) return nullptr;
  void* record;
  if (boot_services()->AllocatePool(EfiACPIReclaimMemory, display_record_bytes, &record) != EFI_SUCCESS) return nullptr;
  std::memset(record, 0, display_record_bytes);
  if (boot_services()->InstallConfigurationTable(&DISPLAY_INFO_GUID, record) != EFI_SUCCESS) {
    // A record that could not be installed is given back, so a failed call leaves no pool block
    // outstanding.
    boot_services()->FreePool(record);
    return nullptr;
  }
  return static_cast<display_info_record*>(record);
}

void display_info_free(display_info_record* record) {
  log_call("display_info_free", {address(record)});
  if (record == nullptr) return;
  // Installing a null table removes the GUID's entry. It comes before FreePool so that the table
  // list does not point at freed memory.
  boot_services()->InstallConfigurationTable(&DISPLAY_INFO_GUID, nullptr);
  boot_services()->FreePool(record);
}

EFI_STATUS select_and_describe_display(display_info_record* record, const EFI_GUID* protocol, UINTN handle_bytes) {
  // The protocol is compared by content, so the second argument is 1 for any copy of the graphics
  // output GUID and 0 for another GUID.
  log_call("select_and_describe_display",
           {address(record), std::memcmp(protocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, sizeof(EFI_GUID)) == 0,
            handle_bytes});
  return road.display_status;
}

secure_boot_state query_secure_boot_state() {
  log_call("query_secure_boot_state");
  return road.secure_boot;
}

EFI_STATUS load_option_files(const EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* option_word,
                             int32_t option_bytes, uint32_t soft_limit, uint32_t hard_limit,
                             uint32_t* loaded_address, uint32_t* loaded_size) {
  log_call("load_option_files",
           {address(image), static_cast<uint64_t>(static_cast<uint32_t>(option_bytes)), soft_limit, hard_limit});
  // The length comes in bytes and is halved to characters: 12 bytes make 6. The text needs no
  // terminator, and the copy stays readable after the caller's buffer is gone.
  road.option_words.emplace_back(option_word, static_cast<size_t>(option_bytes) / sizeof(CHAR16));
  // EFI_NOT_READY, the default, also zeroes both outputs. Other errors leave them as the caller
  // had them.
  if (road.load_files_status == EFI_NOT_READY) {
    *loaded_address = 0;
    *loaded_size = 0;
  }
  if (road.load_files_status != EFI_SUCCESS) return road.load_files_status;
  uint32_t pages;
  // Only hard_limit bounds the allocation; soft_limit is merely logged. The new pages belong to
  // the caller.
  const EFI_STATUS status = alloc_pages_below(static_cast<uint32_t>(road.loaded_file.size()), &pages, hard_limit);
  if (status != EFI_SUCCESS) return status;
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(pages)), road.loaded_file.data(), road.loaded_file.size());
  *loaded_address = pages;
  *loaded_size = static_cast<uint32_t>(road.loaded_file.size());
  return EFI_SUCCESS;
}

EFI_STATUS acquire_initrd(const EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t soft_limit, uint32_t hard_limit,
                          initrd_location_record** record_out) {
  // Reports success without writing *record_out, so the caller's variable keeps the value it had
  // before the call.
  log_call("acquire_initrd", {address(image), soft_limit, hard_limit, address(record_out)});
  return EFI_SUCCESS;
}

void install_tpm_event_log_table() { log_call("install_tpm_event_log_table"); }

EFI_STATUS install_rng_seed_table() {
  log_call("install_rng_seed_table");
  return EFI_SUCCESS;
}

}  // namespace stub

extern "C" {

// The image parts the entry reads, here as the test describes them.
uint8_t kernel_payload[1];
uint8_t kernel_size_word[4];
uint32_t kernel_zero_fill_word;
// The loader road's texts, which the stub's refusals share.
extern const char image_incomplete_message[] = "The boot image is incomplete";
extern const char size_word_corrupt_message[] = "XZ-compressed data is corrupt";

// Always the entry's first look at its image: it puts the image's words in
// place.
int got_slots_within_image(void) {
  log_call("got_slots_within_image");
  for (int i = 0; i < 4; ++i) kernel_size_word[i] = static_cast<uint8_t>(road.kernel_size >> 8 * i);
  kernel_zero_fill_word = road.zero_fill;
  return road.got_slots_sound;
}

int kernel_size_word_matches_index(const uint8_t* stream, const uint8_t* size_word) {
  log_call("kernel_size_word_matches_index", {stream == kernel_payload, size_word == kernel_size_word});
  return road.size_word_matches_index;
}

void aim_early_got_slots(int at_running_image) {
  log_call("aim_early_got_slots", {static_cast<uint64_t>(at_running_image)});
}

void start_from_uefi_stub(uint32_t kernel_destination, const void* tree, uint32_t tree_size) {
  log_call("start_from_uefi_stub", {kernel_destination, address(tree), tree_size});
  const auto* bytes = static_cast<const uint8_t*>(tree);
  // The throw unwinds the road's own frames and runs their destructors, so the tree's bytes are
  // copied out first. `tree` has to be readable for tree_size bytes.
  throw decompressor_entry{kernel_destination, address(tree), tree_size,
                           std::vector<uint8_t>(bytes, bytes + tree_size)};
}
}
