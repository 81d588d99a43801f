// An EFI application around the stub's routines, run on the real firmware
// under QEMU by run_live_check.py: it reports what they find as "live:" lines
// on the console and ends QEMU through semihosting.
#include "command_line.h"
#include "console.h"
#include "cpu_state.h"
#include "efi/guids.h"
#include "efi/loaded_image.h"
#include "efi/pci_io_protocol.h"
#include "fatal.h"
#include "efi/tcg2_protocol.h"
#include "initrd.h"
#include "kernel_region.h"
#include "measurement.h"
#include "memory_map.h"
#include "options.h"
#include "pci_bus_mastering.h"
#include "print.h"
#include "runtime.h"
#include "system_table.h"
#include "tpm_event_log.h"

extern "C" {
void report_division_by_zero(void) { halt_with_message("Attempting division by 0!"); }
void report_buffer_overflow(const char*) { halt_with_message("detected buffer overflow"); }
[[noreturn]] void halt_with_message(const char* message);
}

namespace {

constexpr uint32_t semihosting_exit = 0x18;
constexpr uint32_t application_exit = 0x20026;
// 34 MiB, to be placed on a 2 MiB boundary; report_memory both requests and releases this amount.
constexpr uint32_t kernel_region_bytes = 34u << 20;
constexpr uint32_t kernel_alignment = 2u << 20;

[[noreturn]] void power_off() {
  register uint32_t operation asm("r0") = semihosting_exit;
  register uint32_t reason asm("r1") = application_exit;
  for (;;) asm volatile("svc 0x123456" : : "r"(operation), "r"(reason) : "memory");
}

// Device tree headers are big-endian while the processor runs little-endian under UEFI, so the
// word is put together byte by byte. The bytes d0 0d fe ed give 0xd00dfeed, the magic number of a
// valid tree.
uint32_t big_endian_word(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

// Tries the memory routines one after another and gives back what each obtained, so that the later
// reports find the memory free again.
void report_memory() {
  using namespace stub;
  memory_map_record* map = nullptr;
  EFI_STATUS status = fetch_memory_map(&map, false);
  // No newline yet: the success branch finishes the line with the map's figures, the other branch
  // ends it at once.
  log_printf("live: memory map status=0x%x", status);
  if (status == EFI_SUCCESS) {
    // spare is the number of whole descriptors that still fit behind the map: 240 unused bytes at
    // a stride of 48 would print 5.
    log_printf(" descriptors=%u stride=%u version=%u spare=%u\n", memory_map_descriptor_count(map),
               map->descriptor_stride, map->descriptor_layout_version,
               (map->capacity - map->descriptor_bytes) / map->descriptor_stride);
    boot_services()->FreePool(map);
  } else {
    log_printf("\n");
  }

  uint32_t address = 0;
  status = allocate_first_fit(kernel_region_bytes, kernel_alignment, &address, 0);
  // The address is judged only after success, so a failed allocation prints aligned=0 whatever the
  // variable holds.
  log_printf("live: first fit status=0x%x aligned=%u\n", status, status == EFI_SUCCESS && address % kernel_alignment == 0);
  if (status == EFI_SUCCESS) release_pages(kernel_region_bytes, address);

  status = alloc_pages_below(0x200000, &address, 0xFFFFFFFF);
  log_printf("live: pages below status=0x%x page=%u\n", status, status == EFI_SUCCESS && address % 0x1000 == 0);
  if (status == EFI_SUCCESS) release_pages(0x200000, address);
}

// The registers only the real processor has, and a reservation of the real
// memory map.
void report_processor_and_kernel_region() {
  using namespace stub;
  EFI_STATUS status = check_cpu_and_record_state();
  const auto* record = static_cast<const cpu_state_record*>(find_configuration_table(CPU_STATE_GUID));
  // The low five bits of the CPSR are the processor mode, for example 0x13 for supervisor mode.
  // installed=1 needs the published table and the stub's own pointer to agree.
  log_printf("live: cpu state status=0x%x installed=%u mode=0x%x\n", status,
             record != nullptr && record == cpu_state_record_pointer, record ? record->entry_cpsr & 0x1f : 0);
  if (status == EFI_SUCCESS) {
    record_handover_cpu_state();
    log_printf("live: handover same=%u\n",
               record->handover_cpsr == record->entry_cpsr && record->handover_sctlr == record->entry_sctlr);
  }

  // image_bytes starts at 1 because the layout check below expects 0: the routine has to write it
  // for the check to pass.
  uint32_t destination = 0, image_bytes = 1, reserve_addr = 0, reserve_bytes = 0;
  status = reserve_kernel_region(&destination, &image_bytes, &reserve_addr, &reserve_bytes);
  // layout=1 needs a destination 0x8000 above a 2 MiB boundary and a 32 MiB reservation starting
  // 0x5000 below it. A destination of 0x40208000 passes the first test, since 0x40200000 is a
  // multiple of 0x200000, and calls for a reservation at 0x40203000.
  log_printf("live: kernel region status=0x%x layout=%u\n", status,
             status == EFI_SUCCESS && (destination - 0x8000) % 0x200000 == 0 && reserve_addr == destination - 0x5000 &&
                 reserve_bytes == 0x2000000 && image_bytes == 0);
  if (status == EFI_SUCCESS) release_pages(reserve_bytes, reserve_addr);
}

// PCI-to-PCI bridges, and of them those still bus masters.
void count_bridges(uint32_t* bridges, uint32_t* masters) {
  using namespace stub;
  *bridges = *masters = 0;
  // Room for 32 handles. If the firmware has more, LocateHandle fails for want of space and both
  // counts stay zero. After success, size holds the bytes actually filled, hence the division in
  // the loop bound.
  EFI_HANDLE handles[32];
  UINTN size = sizeof handles;
  if (boot_services()->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, handles) != EFI_SUCCESS)
    return;
  for (UINTN i = 0; i < size / sizeof(EFI_HANDLE); ++i) {
    void* interface = nullptr;
    if (boot_services()->HandleProtocol(handles[i], &EFI_PCI_IO_PROTOCOL_GUID, &interface) != EFI_SUCCESS) continue;
    auto* pci = static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
    uint16_t class_word = 0, command = 0;
    // The 16-bit read at 0x0A covers the subclass in its low byte and the base class in its high
    // byte, so a PCI-to-PCI bridge reads as 0x0604. Offset 0x04 is the command register, where bit
    // 2, value 4, enables bus mastering.
    pci->Pci.Read(pci, EfiPciIoWidthUint16, 0x0A, 1, &class_word);
    pci->Pci.Read(pci, EfiPciIoWidthUint16, 0x04, 1, &command);
    if (class_word != 0x0604) continue;
    ++*bridges;
    if (command & 4) ++*masters;
  }
}

// A driver that the stop disconnects takes its protocols with it: the RNG of
// a function behind a bridge.
void report_pci_stop() {
  using namespace stub;
  void* rng = nullptr;
  const bool rng_before = boot_services()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &rng) == EFI_SUCCESS;
  uint32_t bridges, masters_before, masters_after;
  // The masters are counted on both sides of the stop for comparison. The bridge count is
  // overwritten by the second call, so the line shows the bridges still found afterwards.
  count_bridges(&bridges, &masters_before);
  stop_pci_bus_mastering();
  const bool rng_after = boot_services()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &rng) == EFI_SUCCESS;
  count_bridges(&bridges, &masters_after);
  log_printf("live: pci stop rng=%u/%u bridges=%u masters=%u/%u\n", rng_before, rng_after, bridges, masters_before,
             masters_after);
}

// Event log fields follow data of varying length and can sit at any address; reading single bytes
// avoids unaligned word loads.
uint32_t little_endian_word(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint32_t little_endian_half(const uint8_t* p) { return p[0] | p[1] << 8; }

// The digest size that a Spec ID event lists for an algorithm, or 0.
uint32_t listed_digest_size(const uint8_t* spec_id, uint32_t algorithm) {
  // The Spec ID event has a 32-byte header and 24 bytes of fixed fields, which puts the algorithm
  // count at 56. Four-byte pairs of identifier and digest size follow from 60: the second pair has
  // its identifier at 64 and its size at 66.
  const uint32_t count = little_endian_word(spec_id + 56);
  for (uint32_t i = 0; i < count; ++i)
    if (little_endian_half(spec_id + 60 + 4 * i) == algorithm) return little_endian_half(spec_id + 62 + 4 * i);
  return 0;
}

// The copy of the TPM event log as the kernel would find it, walked event by
// event; then one measurement, as the firmware logged it: the SHA-256 digest
// of the data and the tagged event.
void report_tpm() {
  using namespace stub;
  install_tpm_event_log_table();
  const auto* record = static_cast<const tpm_log_copy_record*>(find_configuration_table(TPM_LOG_COPY_GUID));
  if (record == nullptr) {
    log_printf("live: tpm none\n");
    return;
  }
  const uint8_t* log = reinterpret_cast<const uint8_t*>(record) + tpm_log_copy_data_offset;
  uint32_t walked = 0;
  uint32_t events = 0;
  // The first event's header alone takes 32 bytes, with the length of its data in the last four,
  // at offset 28. A shorter log, or one in another format, is not walked and prints walked=0.
  if (record->log_format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 && record->log_bytes >= 32) {
    walked = 32 + little_endian_word(log + 28);  // the Spec ID event has the TCG 1.2 layout
    // Counting starts at 1 for the Spec ID event already passed. That event is also handed to
    // crypto_agile_event_size, because the digest sizes of the later events are listed there.
    for (events = 1; walked < record->log_bytes; ++events) {
      const uint32_t size = crypto_agile_event_size(log + walked, log);
      // A size of zero would leave walked in place and the loop without an end. Stopping here
      // leaves walked short of log_bytes, which the printed line makes visible.
      if (size == 0) break;
      walked += size;
    }
  }
  log_printf("live: tpm log format=%u walked=%u of %u events=%u final=%u\n", record->log_format, walked,
             record->log_bytes, events, record->final_events_bytes);

  static const char data[] = "0123456789abcdef";
  // sizeof data - 1 leaves out the terminating zero, so exactly the 16 characters are measured and
  // the digest can be compared with one computed elsewhere.
  EFI_STATUS status = extend_pcr_with_event(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)),
                                            sizeof data - 1, MEASURE_INITRD);
  log_printf("live: tpm measure status=0x%x\n", status);

  void* interface = nullptr;
  boot_services()->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &interface);
  auto* tcg2 = static_cast<EFI_TCG2_PROTOCOL*>(interface);
  EFI_PHYSICAL_ADDRESS first = 0;
  EFI_PHYSICAL_ADDRESS last = 0;
  BOOLEAN truncated = 0;
  // Asked for after the measurement, so that last points to the start of the event just logged,
  // while first gives the Spec ID event needed to size its digests.
  status = tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &first, &last, &truncated);
  if (status != EFI_SUCCESS || first == 0 || last == 0) {
    log_printf("live: tpm no log after the measurement 0x%x\n", status);
    return;
  }
  const auto* spec_id = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(first));
  const auto* event = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(last));
  char sha256[65] = {};
  // A crypto-agile event begins with the PCR index at 0, the type at 4 and the digest count at 8.
  // The digests start at 12, each led by a two-byte algorithm identifier.
  const uint32_t digests = little_endian_word(event + 8);
  uint32_t offset = 12;
  for (uint32_t d = 0; d < digests; ++d) {
    const uint32_t algorithm = little_endian_half(event + offset);
    const uint32_t size = listed_digest_size(spec_id, algorithm);
    // 0x000B identifies SHA-256. Each snprintf writes two hex digits and a zero that the next one
    // overwrites; the last zero lands at index 64, the end of the 65-byte buffer.
    if (algorithm == 0x000B && size == 32)
      for (uint32_t i = 0; i < 32; ++i) snprintf(sha256 + 2 * i, 3, "%02x", event[offset + 2 + i]);
    // With a SHA-1 and a SHA-256 digest the offset goes from 12 to 34 and then to 68.
    offset += 2 + size;
  }
  // Four bytes of event size come between the digests and the data. The data is a tagged event:
  // its tag, its length, then the text at offset 8.
  const uint8_t* tagged = event + offset + 4;
  char text[16] = {};
  // Copies 15 bytes into a zeroed array of 16, so the text stays terminated but the last of the 16
  // characters isn't shown.
  memcpy(text, tagged + 8, sizeof text - 1);
  log_printf("live: tpm last event pcr=%u type=%u sha256=%s tag=0x%x size=%u text=%s\n", little_endian_word(event),
             little_endian_word(event + 4), sha256, little_endian_word(tagged), little_endian_word(tagged + 4), text);
}

// The initrd as the kernel would find it: its table and the first bytes of it.
void report_initrd(const EFI_LOADED_IMAGE_PROTOCOL* image) {
  using namespace stub;
  initrd_location_record* record = nullptr;
  const EFI_STATUS status = acquire_initrd(image, 0xFFFFFFFF, 0xFFFFFFFF, &record);
  // A record counts only if the configuration table points to the same one, as that table is where
  // the kernel would look.
  if (record == nullptr || record != find_configuration_table(QUARN_EFI_INITRD_MEDIA_GUID)) {
    log_printf("live: initrd status=0x%x none\n", status);
    return;
  }
  // 17 bytes of the initrd and one zero, which lets %s print them.
  char head[18] = {};
  memcpy(head, reinterpret_cast<const void*>(static_cast<uintptr_t>(record->initrd_base)), sizeof head - 1);
  log_printf("live: initrd status=0x%x size=%u head=%s\n", status, record->initrd_size, head);
}

}  // namespace

extern "C" [[noreturn]] void halt_with_message(const char* message) {
  stub::log_printf("live: halt %s\n", message);
  power_off();
}

// Goes through the reports in order and leaves by power_off, so the firmware never gets a status
// back. Without a loaded image protocol the command line, TPM and initrd reports are skipped and
// the rest still run.
extern "C" [[gnu::section(".text.live_check_entry")]] EFI_STATUS live_check_entry(EFI_HANDLE image,
                                                                                 EFI_SYSTEM_TABLE* table) {
  using namespace stub;
  system_table_pointer = table;
  log_printf("\nlive: signature=%u\n", table->Hdr.Signature == EFI_SYSTEM_TABLE_SIGNATURE);

  void* interface = nullptr;
  EFI_STATUS status = boot_services()->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface);
  log_printf("live: loaded image status=0x%x\n", status);
  if (status == EFI_SUCCESS) {
    const auto* loaded_image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL*>(interface);
    uint32_t size = 0;
    char* line = load_options_to_cmdline(loaded_image, &size);
    log_printf("live: command line \"%s\" size=%u\n", line, size);
    // Options come before the two levelled lines below, which show by their presence or absence
    // what the resulting print_threshold lets through.
    status = apply_command_line_options(line);
    log_printf("live: options status=0x%x threshold=%d\n", status, print_threshold);
    log_printf(MSG_INFO "live: info shown\n");
    log_printf(MSG_DEBUG "live: debug shown\n");
    if (line) boot_services()->FreePool(line);
    report_tpm();
    report_initrd(loaded_image);
  }

  const void* tree = find_configuration_table(EFI_DTB_TABLE_GUID);
  log_printf("live: device tree magic=0x%x\n", tree ? big_endian_word(tree) : 0);
  const auto* properties = static_cast<const EFI_RT_PROPERTIES_TABLE*>(find_configuration_table(EFI_RT_PROPERTIES_TABLE_GUID));
  log_printf("live: runtime properties=0x%x\n", properties ? properties->RuntimeServicesSupported : 0);
  report_memory();
  report_processor_and_kernel_region();
  // Comes after the TPM and initrd reports, since the stop may disconnect drivers and take away
  // protocols that they use.
  report_pci_stop();
  // A two-byte and a three-byte UTF-8 sequence, to exercise the conversion to the UTF-16 that the
  // firmware console takes.
  log_printf("live: utf8 \xc3\xa9\xe2\x82\xac\n");
  log_printf("live: done\n");
  power_off();
}
