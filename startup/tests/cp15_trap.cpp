// The signal handlers behind cp15_trap.h. They run on the thread that
// executed the instruction, synchronously, so they may use the plain
// globals below; the records are fixed arrays all the same.
#include "cp15_trap.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iomanip>

// Lets cache and MMU code run in user mode by catching its trapped CP15 instructions, emulating
// each in the saved registers and recording it. A test calls reset_cp15_trap to install the
// handlers and load the fake registers, optionally names a range with trace_reads_in, runs the
// routine and then fetches the records. The handlers and the fetching functions share the arrays
// and counters below. A handler that cannot emulate an instruction ends the process, since
// returning would only raise the same signal again.
fake_cp15 cp15;

namespace {

constexpr int max_accesses = 4096;
constexpr int max_reads = 16384;

cp15_access accesses[max_accesses];
int access_count;
uint32_t reads[max_reads];
int read_count;
uintptr_t reads_begin, reads_end;

[[noreturn]] void give_up(const char* why, uint32_t pc, uint32_t instruction) {
  char text[128];
  // n is the untruncated length, so each reason must be short enough for the whole message to fit
  // in text.
  int n = std::snprintf(text, sizeof text, "cp15 trap: %s at 0x%08x (0x%08x)\n", why, pc, instruction);
  (void)!write(2, text, n);
  _exit(99);
}

// The condition field against the saved flags.
bool condition_holds(uint32_t condition, uint32_t cpsr) {
  bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
  bool holds;
  // Conditions come in pairs: the upper three bits pick the test and bit 0 inverts it. NE is 1, so
  // it takes case 0 (Z set) and is inverted at the end. The default returns early to escape that
  // inversion.
  switch (condition >> 1) {
    case 0: holds = z; break;
    case 1: holds = c; break;
    case 2: holds = n; break;
    case 3: holds = v; break;
    case 4: holds = c && !z; break;
    case 5: holds = n == v; break;
    case 6: holds = !z && n == v; break;
    default: return true;  // always
  }
  return (condition & 1) ? !holds : holds;
}

uint32_t read_register(const cp15_access& a) {
  auto is = [&](cp15_register r) { return a.crn == r.crn && a.crm == r.crm && a.opc2 == r.opc2; };
  if (is(MIDR)) return cp15.midr;
  if (is(CTR)) return cp15.ctr;
  if (is(ID_MMFR0)) return cp15.id_mmfr0;
  if (is(ID_MMFR1)) return cp15.id_mmfr1;
  if (is(SCTLR)) return cp15.sctlr;
  if (is(TTBCR)) return cp15.ttbcr;
  // Bit 30 is where Z lands when the read targets the flags. With dirty_tests = 2 the reads give
  // 0, 0 and then 1 << 30, so a loop waiting for Z ends on the third.
  if (is(TEST_CLEAN_INVALIDATE_D)) return cp15.dirty_tests-- > 0 ? 0 : 1u << 30;
  return 0;
}

void write_register(const cp15_access& a) {
  if (a.crn == SCTLR.crn && a.crm == SCTLR.crm && a.opc2 == SCTLR.opc2) cp15.sctlr = a.value;
  if (a.crn == TTBCR.crn && a.crm == TTBCR.crm && a.opc2 == TTBCR.opc2) cp15.ttbcr = a.value;
}

// r0-r15 lie one after another in the saved context.
unsigned long* saved_registers(ucontext_t* context) { return &context->uc_mcontext.arm_r0; }

void on_illegal_instruction(int, siginfo_t*, void* raw) {
  auto* context = static_cast<ucontext_t*>(raw);
  auto& saved = context->uc_mcontext;
  uint32_t pc = saved.arm_pc;
  uint32_t instruction = *reinterpret_cast<const uint32_t*>(pc);
  // Refuses Thumb state (CPSR bit 5), anything but MCR or MRC, and coprocessors other than 15.
  if ((saved.arm_cpsr & (1u << 5)) || (instruction & 0x0F000010) != 0x0E000010 || (instruction >> 8 & 0xF) != 15)
    give_up("not an A32 CP15 register access", pc, instruction);
  // Stepped before the condition test, because an instruction whose condition fails may trap too;
  // it must be skipped without leaving a record.
  saved.arm_pc = pc + 4;
  if (!condition_holds(instruction >> 28, saved.arm_cpsr)) return;
  cp15_access a{};
  a.write = !(instruction & (1u << 20));
  a.opc1 = instruction >> 21 & 7;
  a.crn = instruction >> 16 & 0xF;
  a.crm = instruction & 0xF;
  a.opc2 = instruction >> 5 & 7;
  unsigned rt = instruction >> 12 & 0xF;
  unsigned long* r = saved_registers(context);
  if (a.write) {
    a.value = r[rt];
    write_register(a);
  } else {
    a.value = read_register(a);
    // MRC with register 15 loads the top four bits into N, Z, C and V and leaves the pc alone.
    if (rt == 15)
      saved.arm_cpsr = (saved.arm_cpsr & 0x0FFFFFFF) | (a.value & 0xF0000000);
    else
      r[rt] = a.value;
  }
  if (access_count == max_accesses) give_up("too many CP15 accesses", pc, instruction);
  accesses[access_count++] = a;
}

// Emulates LDR (word, immediate or LSL-shifted register offset, any
// indexing) from the traced range: the value read is 0.
void on_segmentation_fault(int, siginfo_t* info, void* raw) {
  auto* context = static_cast<ucontext_t*>(raw);
  auto& saved = context->uc_mcontext;
  uint32_t pc = saved.arm_pc;
  uint32_t instruction = *reinterpret_cast<const uint32_t*>(pc);
  auto fault = reinterpret_cast<uintptr_t>(info->si_addr);
  if (fault < reads_begin || fault >= reads_end) give_up("fault outside the traced range", pc, instruction);
  // Accepts bits 27-26 = 01 with the byte bit clear and the load bit set. The condition needs no
  // test here, since a load whose condition fails does not access memory and cannot fault.
  bool load_word = (instruction & 0x0C500000) == 0x04100000;
  bool shifted_register = instruction & (1u << 25);
  if (!load_word || (shifted_register && (instruction & 0x70) != 0)) give_up("not an LDR", pc, instruction);
  unsigned long* r = saved_registers(context);
  unsigned rn = instruction >> 16 & 0xF, rt = instruction >> 12 & 0xF;
  uint32_t offset = shifted_register ? r[instruction & 0xF] << (instruction >> 7 & 0x1F) : instruction & 0xFFF;
  uint32_t base = r[rn];
  uint32_t indexed = (instruction & (1u << 23)) ? base + offset : base - offset;
  bool pre = instruction & (1u << 24), writeback = instruction & (1u << 21);
  uint32_t address = pre ? indexed : base;
  // Post-indexing reads at the old base and always updates it: LDR r0, [r1], #32 with r1 = 0x1000
  // records 0x1000 and leaves 0x1020.
  if (!pre || writeback) r[rn] = indexed;
  r[rt] = 0;
  if (read_count == max_reads) give_up("too many traced reads", pc, instruction);
  reads[read_count++] = address;
  saved.arm_pc = pc + 4;
}

void install_handlers() {
  static bool installed = false;
  if (installed) return;
  struct sigaction action {};
  action.sa_flags = SA_SIGINFO;
  action.sa_sigaction = on_illegal_instruction;
  sigaction(SIGILL, &action, nullptr);
  action.sa_sigaction = on_segmentation_fault;
  sigaction(SIGSEGV, &action, nullptr);
  installed = true;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const cp15_access& a) {
  return out << (a.write ? "write " : "read ") << "c" << int(a.crn) << ",c" << int(a.crm) << "," << int(a.opc2)
             << (a.opc1 ? " opc1 " + std::to_string(a.opc1) : "") << " = 0x" << std::hex << std::setw(8)
             << std::setfill('0') << a.value << std::dec;
}

void reset_cp15_trap(const fake_cp15& state) {
  install_handlers();
  cp15 = state;
  access_count = 0;
  read_count = 0;
  // An empty range makes every fault fatal, so trace_reads_in has to be called after the reset.
  reads_begin = reads_end = 0;
}

std::vector<cp15_access> cp15_trace() { return {accesses, accesses + access_count}; }

void trace_reads_in(uintptr_t begin, uintptr_t end) {
  reads_begin = begin;
  reads_end = end;
}

std::vector<uint32_t> traced_reads() { return {reads, reads + read_count}; }
