// The report: how the kernel was entered, as `key=value` lines between
// "quarn-test-kernel=begin" and "quarn-test-kernel=end".
//
// Where it goes, one rule for every board: the whole report goes through
// semihosting, and before that, when r2 holds a device tree that names a
// usable PL011, the whole report goes to that UART as well. Semihosting is
// the one channel every board has; the UART copy shows the tree was read
// right. The run then ends through semihosting with status 0 when the CRC32
// of the image matches the one the build embedded, 1 otherwise.
#include "cp15_registers.h"
#include "crc32.h"
#include "device_tree.h"
#include "entry_state.h"
#include "page_directory.h"
#include "pl011.h"
#include "report_line.h"
#include "semihosting.h"

namespace {

// More runs than this mean the area holds no table a boot image wrote.
constexpr uint32_t PAGE_DIRECTORY_LINE_LIMIT = 64;

struct findings {
  const entry_state* entry;
  uint32_t image_bytes;
  uint32_t crc_embedded;
  uint32_t crc_computed;
  tree_header_words tree;
  bool uart_found;
  uint32_t uart_base;
  bool page_directory_found;
  uint32_t page_directory_base;
};

struct report_channel {
  bool uart;  // else semihosting
  uint32_t uart_base;
};

void emit(const report_channel& channel, const char* text) {
  if (channel.uart)
    pl011_write(channel.uart_base, text);
  else
    semihosting_write0(text);
}

void emit_text(const report_channel& channel, const char* key, const char* value) {
  report_line line;
  line_start(line, key);
  line_text(line, value);
  emit(channel, line_finish(line));
}

void emit_hex(const report_channel& channel, const char* key, uint64_t value, int digits = 8) {
  report_line line;
  line_start(line, key);
  line_hex(line, value, digits);
  emit(channel, line_finish(line));
}

// One line per run, as "pgd=0x000-0x0ff:0xc0e:id" ("other" for a run whose
// entries do not map their own address).
void emit_page_directory(const report_channel& channel, const findings& found) {
  if (!found.page_directory_found) {
    emit_text(channel, "pgd_base", "none");
    return;
  }
  const auto* table = reinterpret_cast<const volatile uint32_t*>(static_cast<uintptr_t>(found.page_directory_base));
  emit_hex(channel, "pgd_base", found.page_directory_base);
  emit_text(channel, "pgd_sections", page_directory_holds_sections(table) ? "yes" : "no");
  uint32_t runs = 0;
  for (uint32_t i = 0; i < PAGE_DIRECTORY_ENTRIES; i = page_directory_run(table, i).last + 1) ++runs;
  emit_hex(channel, "pgd_runs", runs);
  uint32_t lines = 0;
  for (uint32_t i = 0; i < PAGE_DIRECTORY_ENTRIES && lines < PAGE_DIRECTORY_LINE_LIMIT; ++lines) {
    section_run run = page_directory_run(table, i);
    report_line line;
    line_start(line, "pgd");
    line_hex(line, run.first, 3);
    line_text(line, "-");
    line_hex(line, run.last, 3);
    line_text(line, ":");
    line_hex(line, run.low_bits, 3);
    line_text(line, run.identity ? ":id" : ":other");
    emit(channel, line_finish(line));
    i = run.last + 1;
  }
}

void emit_report(const report_channel& channel, const findings& found) {
  const entry_state& entry = *found.entry;
  emit_text(channel, "quarn-test-kernel", "begin");
  emit_hex(channel, "pc", entry.pc);
  emit_hex(channel, "r0", entry.r0);
  emit_hex(channel, "r1", entry.r1);
  emit_hex(channel, "r2", entry.r2);
  emit_hex(channel, "cpsr", entry.cpsr);
  emit_hex(channel, "sctlr", entry.sctlr);
  if ((entry.cpsr & CPSR_MODE_MASK) == CPSR_MODE_HYP) {
    emit_hex(channel, "hsctlr", entry.hsctlr);
    emit_hex(channel, "hvbar", entry.hvbar);
  }
  if (entry.id_pfr1 & ID_PFR1_GENERIC_TIMER_MASK)
    emit_hex(channel, "cntpct", static_cast<uint64_t>(entry.cntpct_high) << 32 | entry.cntpct_low, 16);
  else
    emit_text(channel, "cntpct", "none");
  emit_hex(channel, "image_bytes", found.image_bytes);
  emit_hex(channel, "crc_embedded", found.crc_embedded);
  emit_hex(channel, "crc_computed", found.crc_computed);
  emit_text(channel, "crc", found.crc_computed == found.crc_embedded ? "good" : "bad");
  bool tree = found.tree.magic == FDT_MAGIC;
  emit_text(channel, "dtb", tree ? "yes" : "no");
  emit_hex(channel, "dtb_magic", found.tree.magic);
  if (tree) emit_hex(channel, "dtb_totalsize", found.tree.totalsize);
  if (found.uart_found)
    emit_hex(channel, "uart", found.uart_base);
  else
    emit_text(channel, "uart", "none");
  emit_page_directory(channel, found);
  emit_text(channel, "quarn-test-kernel", "end");
}

// Every byte of the image but the CRC word itself.
uint32_t image_crc(const uint8_t* image, uint32_t bytes) {
  uint32_t state = crc32_update(CRC32_START, image, bytes < KERNEL_CRC32_OFFSET ? bytes : KERNEL_CRC32_OFFSET);
  if (bytes > KERNEL_HEADER_END) state = crc32_update(state, image + KERNEL_HEADER_END, bytes - KERNEL_HEADER_END);
  return crc32_finish(state);
}

}  // namespace

void report_entry_state(const entry_state* entry) {
  const auto* image = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(entry->pc));
  const auto* header = reinterpret_cast<const kernel_header*>(image);
  findings found{};
  found.entry = entry;
  found.image_bytes = header->image_bytes;
  found.crc_embedded = header->crc32;
  found.crc_computed = image_crc(image, found.image_bytes);
  found.tree = read_tree_header(entry->r2);
  found.uart_found = found.tree.magic == FDT_MAGIC && find_pl011(entry->r2, &found.uart_base);
  found.page_directory_found = page_directory_address(entry->pc, &found.page_directory_base);
  if (found.uart_found) emit_report({true, found.uart_base}, found);
  emit_report({false, 0}, found);
  semihosting_exit(found.crc_computed == found.crc_embedded ? 0 : 1);
}
