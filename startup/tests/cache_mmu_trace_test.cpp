// The cache and MMU routines of startup/cache_mmu.S, run in user mode with
// every CP15 access trapped and recorded (cp15_trap.h). The traces show the
// sequences no emulator makes visible: which caches are cleaned, with which
// operands, and what is left alone while the caches-not-yet-on flag is set.
// The CP15 barriers run natively and are absent from every trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "cache_routine_call.h"
#include "cp15_trap.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using trace = std::vector<cp15_access>;

// The flag travels in bit 0 of the destination, so tests OR it in. A destination passed without it
// tells a routine that the caches are on.
constexpr uint32_t not_yet_on = 1;  // the caches-not-yet-on flag in kernel_destination
constexpr uint32_t destination = 0x60008000;
// The 16 KiB table ends exactly where the kernel begins: 0x60008000 - 0x4000.
constexpr uint32_t page_directory = 0x60004000;
constexpr uint32_t page = 0x1000;
// Marks words that nobody has written; a changed word in a guard page shows a stray store.
constexpr uint32_t filler = 0xa5a5a5a5;
// MMU, data cache and instruction cache are off here (bits 0, 2 and 12 clear), while bit 5 already
// allows the CP15 barriers, so no extra SCTLR write is expected before them.
constexpr uint32_t sctlr_reset_v7 = 0x00c50078;
// The Z bit where the status register holds it. The test-and-clean operation reads into the flags,
// so this value means that nothing is dirty any more.
constexpr uint32_t z_flag = 1u << 30;

uint32_t address_of(void (*routine)()) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(routine)); }

// Calls the routine with the start-up's conventions; every routine keeps
// r4-r7 and sp.
cache_call call(void (*routine)(), uint32_t kernel_destination, uint32_t r0 = 0, uint32_t r1 = 0) {
  // The routine and its inputs come first; the zeroed rest takes the registers and stack pointers
  // that are checked below.
  cache_call c{routine, r0, r1, kernel_destination, {}, {}, 0, 0};
  call_cache_routine(&c);
  // Compared with bit 0 included: a routine may mask the caches-not-yet-on flag for its own
  // address arithmetic, but must not drop it from r4, since later routines still test it.
  EXPECT_EQ(c.held[0], kernel_destination) << "r4";
  EXPECT_EQ(c.held[1], held_r5) << "r5";
  EXPECT_EQ(c.held[2], held_r6) << "r6";
  EXPECT_EQ(c.held[3], held_r7) << "r7";
  EXPECT_EQ(c.sp_after, c.sp_before) << "sp";
  return c;
}

// Anonymous memory at a fixed address, filled with `filler`.
class fixed_mapping {
 public:
  // The memory is mapped writable first, whatever the caller asks for, because the filler has to
  // be stored before mprotect applies the final protection. PROT_NONE mappings depend on this
  // order. A constructor cannot abort the test, so callers must assert ok() before they use the
  // memory.
  fixed_mapping(uintptr_t at, size_t bytes, int protection = PROT_READ | PROT_WRITE) : bytes_(bytes) {
    void* p = mmap(reinterpret_cast<void*>(at), bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // MAP_FIXED_NOREPLACE fails instead of replacing an existing mapping. A kernel that does not
    // know the flag takes the address as a hint and may map elsewhere; that mapping is released
    // here, and base_ stays null.
    if (p != reinterpret_cast<void*>(at)) {
      ADD_FAILURE() << "cannot map 0x" << std::hex << at;
      if (p != MAP_FAILED) munmap(p, bytes);
      return;
    }
    base_ = static_cast<uint32_t*>(p);
    for (size_t i = 0; i < bytes / 4; ++i) base_[i] = filler;
    mprotect(base_, bytes, protection);
  }
  ~fixed_mapping() {
    if (base_) munmap(base_, bytes_);
  }
  // The object owns its mapping; a copy would unmap the same range twice.
  fixed_mapping(const fixed_mapping&) = delete;
  fixed_mapping& operator=(const fixed_mapping&) = delete;
  bool ok() const { return base_ != nullptr; }
  uint32_t* words() const { return base_; }
  char* bytes() const { return reinterpret_cast<char*>(base_); }

 private:
  uint32_t* base_ = nullptr;
  size_t bytes_;
};

// page_directory with a guard page on each side.
struct page_directory_room {
  // For a table at 0x60004000 the mapping runs from 0x60003000 to 0x60009000. The initialiser of
  // memory uses the parameter table_at, not the member. The guards stay writable, so an overrun
  // does not fault but shows up as lost filler.
  explicit page_directory_room(uint32_t table_at) : table_at(table_at), memory(table_at - page, 0x4000 + 2 * page) {}
  std::vector<uint32_t> table() const {
    // The table starts one page into the mapping, which is word 1024.
    const uint32_t* t = memory.words() + page / 4;
    return {t, t + 4096};
  }
  // Compares both guards in step: words 0 to 1023 below the table, and words 5120 to 6143 above
  // it.
  bool guards_untouched() const {
    const uint32_t* w = memory.words();
    for (uint32_t i = 0; i < page / 4; ++i)
      if (w[i] != filler || w[(page + 0x4000) / 4 + i] != filler) return false;
    return true;
  }
  uint32_t table_at;
  fixed_mapping memory;
};

// The flat section map as the start-up's page_directory is to hold it.
std::vector<uint32_t> flat_section_map(uint32_t kernel_destination, uint32_t flags, uint32_t running_code) {
  // Rounds down to the 16 KiB alignment that a translation table base needs: 0x60009000 - 0x4000 =
  // 0x60005000 becomes 0x60004000.
  uint32_t table_at = (kernel_destination - 0x4000) & ~0x3fffu;
  // The window starts at the table's address rounded down to 256 KiB and spans 256 MiB: for a
  // table at 0x60004000 it is 0x60000000 up to, not including, 0x70000000.
  uint32_t window = table_at & ~0x3ffffu;
  uint32_t window_end = window + 0x10000000;
  std::vector<uint32_t> entries(4096);
  for (uint32_t i = 0; i < 4096; ++i) {
    uint32_t base = i << 20;
    bool cacheable = window <= base && base < window_end;  // none when window_end wraps
    // 0xc02 makes a section descriptor with full access. Inside the window the flags add cacheable
    // and bufferable (bits 3 and 2), so 0x60000000 with flags 0x1e gives 0x60000c1e. Outside it
    // only bit 4 is added, so address 0 gives 0x00000c12.
    entries[i] = base | 0xc02 | (cacheable ? flags : 0x10);
  }
  // Must follow the first loop, as it overwrites two of its entries: the section of the running
  // code and the next one, in case the code crosses a 1 MiB boundary. The i < 4096 limit drops the
  // second one when the code runs in the last section.
  for (uint32_t i = running_code >> 20; i <= (running_code >> 20) + 1 && i < 4096; ++i)
    entries[i] = (i << 20) | 0xc00 | flags | 0x4;
  return entries;
}

// The first trace is taken by value and extended, so the caller's own copy stays as it was.
trace concat(trace a, const trace& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Checks once per program that CP15 reads really trap, then gives every test an empty trace and
// default register values. Without the trap every trace would be empty, and the tests that expect
// nothing would pass for the wrong reason.
class CacheRoutines : public ::testing::Test {
 protected:
  void SetUp() override {
    // Being static, the probe runs for the first test only and its answer is kept. stop_caches
    // suits it because the dispatcher reads MIDR before anything else.
    static const bool midr_traps = [] {
      reset_cp15_trap({});
      cache_call c{stop_caches, 0, 0, 0, {}, {}, 0, 0};
      call_cache_routine(&c);
      return !cp15_trace().empty();
    }();
    // A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(midr_traps) << "reading MIDR must trap: run under qemu-arm with QEMU_CPU=cortex-a15";
    reset_cp15_trap({});
  }
};

// --- the dispatcher ----------------------------------------------------------

TEST_F(CacheRoutines, ProcessorThatNoRowServesGetsNothingButTheIdRead) {
  // Rows 18 (every other processor) and 0 (ARM, older than ARM7). No
  // page_directory is mapped: a write there would end the test.
  for (uint32_t midr : {0x12345678u, 0x41560610u}) {
    for (auto operation : {start_caches, stop_caches, clean_caches_range}) {
      SCOPED_TRACE(testing::Message() << "MIDR 0x" << std::hex << midr << " operation at 0x"
                                      << address_of(operation));
      reset_cp15_trap({.midr = midr, .sctlr = 0x70});
      // The destination has the flag clear, so an empty clean comes from the table's row and not
      // from a routine that skips its work while the caches are not yet on.
      call(operation, destination, 0x1000, 0x2000);
      EXPECT_THAT(cp15_trace(), ElementsAreArray(trace{read_of(MIDR, midr)}));
    }
  }
}

// Each processor stands for one way through a slot: a branch to a routine, a plain return, or a
// routine that returns early because of the flag. The common SCTLR start of 0x507d shows which
// bits each turn-off clears: the ARM720T ends at 0x5070, while the Cortex-A15 keeps bit 3 and ends
// at 0x5078.
TEST_F(CacheRoutines, DispatcherEntersTheFirstMatchingRowsSlotAndReturnsToTheCaller) {
  struct dispatch_case {
    const char* processor;
    uint32_t midr;
    void (*operation)();
    uint32_t kernel_destination;
    trace after_id;
  };
  const dispatch_case cases[] = {
      {"ARM720T, off", 0x41807204, stop_caches, destination,
       {read_of(SCTLR, 0x507d), write_of(SCTLR, 0x5070), write_of(INVALIDATE_I_D), write_of(TLBIALL)}},
      {"ARM720T, clean: nothing", 0x41807204, clean_caches_range, destination, {}},
      {"ARM926EJ-S, clean", 0x41069265, clean_caches_range, destination,
       {read_of(TEST_CLEAN_INVALIDATE_D, z_flag), write_of(ICIALLU)}},
      {"SA-1110, clean while the caches are not yet on", 0x6901b119, clean_caches_range, destination | not_yet_on,
       {}},
      {"Cortex-A15, off", 0x414fc0f0, stop_caches, destination,
       {read_of(SCTLR, 0x507d), write_of(SCTLR, 0x5078), write_of(TLBIALL), write_of(BPIALL)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processor);
    reset_cp15_trap({.midr = c.midr, .sctlr = 0x507d});
    call(c.operation, c.kernel_destination, 0x1000, 0x2000);
    EXPECT_THAT(cp15_trace(), ElementsAreArray(concat({read_of(MIDR, c.midr)}, c.after_id)));
  }
}

// The expected trace is recorded from a direct call of turn_on_v4_mmu instead of being spelled
// out. Both runs need the same SCTLR start, because the control value written is derived from it.
// The table's contents are not examined here.
TEST_F(CacheRoutines, StartCachesOnArm720tRunsTheArmv4TurnOn) {
  page_directory_room direct(page_directory);
  ASSERT_TRUE(direct.memory.ok());
  reset_cp15_trap({.sctlr = 0x70});
  call(turn_on_v4_mmu, destination);
  trace turn_on = cp15_trace();

  reset_cp15_trap({.midr = 0x41807204, .sctlr = 0x70});
  call(start_caches, destination);
  EXPECT_THAT(cp15_trace(), ElementsAreArray(concat({read_of(MIDR, 0x41807204)}, turn_on)));
}

// --- turning on ----------------------------------------------------------------

TEST_F(CacheRoutines, MmuTurnOnsWriteTheSectionMapThenCommitTheControlValue) {
  struct turn_on_case {
    const char* routine_name;
    void (*routine)();
    uint32_t sctlr;
    trace expected;
  };
  const uint32_t p = page_directory;
  const turn_on_case cases[] = {
      {"turn_on_v4_mmu", turn_on_v4_mmu, 0x00090078,
       {write_of(TLBIALL), read_of(SCTLR, 0x00090078), write_of(TTBR0, p), write_of(DACR, 0xffffffff),
        write_of(SCTLR, 0x0009507d), read_of(SCTLR, 0x0009507d), write_of(TLBIALL)}},
      {"turn_on_v6_mmu: alignment checking off, unaligned access on", turn_on_v6_mmu, 0x0005007a,
       {read_of(SCTLR, 0x0005007a), write_of(SCTLR, 0x00450078), write_of(TLBIALL), read_of(SCTLR, 0x00450078),
        write_of(TTBR0, p), write_of(DACR, 0xffffffff), write_of(SCTLR, 0x0045507d), read_of(SCTLR, 0x0045507d),
        write_of(TLBIALL)}},
      {"turn_on_fa526_mmu", turn_on_fa526_mmu, 0x00000070,
       {write_of(INVALIDATE_I_D), write_of(TLBIALL), read_of(SCTLR, 0x70), write_of(TTBR0, p),
        write_of(DACR, 0xffffffff), write_of(SCTLR, 0x107d), read_of(SCTLR, 0x107d), write_of(TLBIALL)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.routine_name);
    // A new mapping for each case is filled afresh, so each routine must write the whole table
    // itself and cannot pass on entries left by the one before. Its destructor frees the fixed
    // address for the next case.
    page_directory_room room(page_directory);
    ASSERT_TRUE(room.memory.ok());
    reset_cp15_trap({.sctlr = c.sctlr});
    call(c.routine, destination);
    EXPECT_THAT(cp15_trace(), ElementsAreArray(c.expected));
    EXPECT_EQ(room.table(), flat_section_map(destination, 0x1e, address_of(write_identity_sections)));
    EXPECT_TRUE(room.guards_untouched());
  }
}

// Starts from settings that would spoil the map, so that each must be undone. Bit 5 of SCTLR is
// set first (0x5a to 0x7a). TTBCR 0x800000b7 becomes 0xa0, losing bit 31, bit 4 and bits 0 to 2.
// The final SCTLR loses bits 28 and 1. DACR 0xfffffffd makes domain 0 a client, so its sections'
// permissions are checked.
TEST_F(CacheRoutines, Armv7TurnOnWithVmsaMapsSectionsAndTurnsTheMmuOn) {
  page_directory_room room(page_directory);
  ASSERT_TRUE(room.memory.ok());
  // TEX remap and alignment checking on, CP15 barriers off; long
  // descriptors, PD0 and a split selected.
  reset_cp15_trap({.id_mmfr0 = 0x3, .sctlr = 0x10c5005a, .ttbcr = 0x800000b7});
  call(turn_on_v7_mmu, destination);
  EXPECT_THAT(cp15_trace(),
              ElementsAreArray(trace{read_of(SCTLR, 0x10c5005a), write_of(SCTLR, 0x10c5007a), read_of(ID_MMFR0, 3),
                                     write_of(TLBIALL), read_of(SCTLR, 0x10c5007a), read_of(TTBCR, 0x800000b7),
                                     write_of(TTBR0, page_directory), write_of(DACR, 0xfffffffd),
                                     write_of(TTBCR, 0x000000a0), write_of(SCTLR, 0x00c5507d),
                                     read_of(SCTLR, 0x00c5507d)}));
  // The flags are 0x0e, not 0x1e: from ARMv6 on, bit 4 of a section means execute-never, and with
  // domain 0 as a client that would apply to the kernel's window and to the running code.
  EXPECT_EQ(room.table(), flat_section_map(destination, 0x0e, address_of(write_identity_sections)));
  EXPECT_TRUE(room.guards_untouched());
}

// With ID_MMFR0 at 0 the routine leaves out the TLB, the table base and the domains. 0x00c50078
// becomes 0x00c5507c, with bit 0 still clear, so the MMU stays off while both caches go on.
TEST_F(CacheRoutines, Armv7TurnOnWithoutVmsaTurnsOnlyTheCachesOn) {
  // No page_directory is mapped: a write there would end the test.
  reset_cp15_trap({.id_mmfr0 = 0, .sctlr = sctlr_reset_v7});
  call(turn_on_v7_mmu, destination);
  EXPECT_THAT(cp15_trace(), ElementsAreArray(trace{read_of(SCTLR, sctlr_reset_v7), read_of(ID_MMFR0, 0),
                                                   read_of(SCTLR, sctlr_reset_v7), write_of(SCTLR, 0x00c5507c),
                                                   read_of(SCTLR, 0x00c5507c)}));
}

// The values all describe region 7: 0x3f is base 0, the 4 GiB size and the enable bit; 0x80 is its
// bit in the one-bit registers; 0xc000 is its two permission bits. The region must be complete
// before SCTLR turns the unit on, and the caches are invalidated on both sides of that write.
TEST_F(CacheRoutines, ProtectionUnitsGetOneRegionOverTheWholeAddressSpace) {
  reset_cp15_trap({.sctlr = 0x78});
  call(turn_on_v4_protection_unit, destination);
  EXPECT_THAT(cp15_trace(),
              ElementsAreArray(trace{write_of(PU_DATA_REGION7, 0x3f), write_of(PU_INSTR_REGION7, 0x3f),
                                     write_of(PU_DATA_CACHEABLE, 0x80), write_of(PU_INSTR_CACHEABLE, 0x80),
                                     write_of(PU_BUFFERABLE, 0x80), write_of(PU_INSTR_ACCESS, 0xc000),
                                     write_of(PU_DATA_ACCESS, 0xc000), write_of(ICIALLU), write_of(INVALIDATE_D),
                                     read_of(SCTLR, 0x78), write_of(SCTLR, 0x107d), write_of(ICIALLU),
                                     write_of(INVALIDATE_D)}));

  // This unit has a unified side only, so the instruction-side registers must not appear. SCTLR
  // gains bits 0, 2 and 3, from 0x70 to 0x7d, and no instruction cache bit.
  reset_cp15_trap({.sctlr = 0x70});
  call(turn_on_v3_protection_unit, destination);
  EXPECT_THAT(cp15_trace(), ElementsAreArray(trace{write_of(PU_DATA_REGION7, 0x3f), write_of(PU_DATA_CACHEABLE, 0x80),
                                                   write_of(PU_BUFFERABLE, 0x80), write_of(PU_DATA_ACCESS, 0xc000),
                                                   write_of(INVALIDATE_CACHE), read_of(SCTLR, 0x70),
                                                   write_of(SCTLR, 0x7d), write_of(INVALIDATE_CACHE)}));
}

// --- the flat section map --------------------------------------------------

TEST_F(CacheRoutines, SectionMapCoversTheWindowAndTheRunningCode) {
  struct map_case {
    const char* what;
    uint32_t kernel_destination;
    uint32_t table_at;
    uint32_t flags;
  };
  // The third case gives a window from 0xf0100000 whose end wraps to 0x00100000. No address is
  // both at or above the start and below the end, so only the running code's sections are
  // cacheable.
  const map_case cases[] = {
      {"table ends at a 16 KiB-aligned destination", destination, page_directory, 0x1e},
      {"destination not 16 KiB-aligned: rounded down", destination + 0x1000, page_directory, 0x0e},
      {"window from 0xf0000000 and above wraps: nothing in it", 0xf0108000, 0xf0104000, 0x0e},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    page_directory_room room(c.table_at);
    ASSERT_TRUE(room.memory.ok());
    // write_identity_sections takes the descriptor flags in r0 and hands back the table's address
    // in r3, so both are part of its contract.
    cache_call done = call(write_identity_sections, c.kernel_destination, c.flags);
    EXPECT_EQ(done.out[3], c.table_at) << "r3: the translation table base";
    EXPECT_EQ(room.table(), flat_section_map(c.kernel_destination, c.flags, address_of(write_identity_sections)));
    EXPECT_TRUE(room.guards_untouched());
  }
  // The test program runs far below the window from 0x60000000, so the
  // running code's two sections are the rewritten ones.
  ASSERT_LT(address_of(write_identity_sections), 0x50000000u);
}

TEST_F(CacheRoutines, SectionMapFromTheLastMegabyteStaysInsideTheTable) {
  // A copy of the routine (it reaches nothing outside itself) at the top
  // of the address space: its section is the last, and there is no next one.
  constexpr uintptr_t top = 0xfff00000;
  fixed_mapping code(top, page, PROT_READ | PROT_WRITE | PROT_EXEC);
  ASSERT_TRUE(code.ok());
  // The copy is a fixed 256 bytes, so the routine has to fit in that and stay
  // position-independent.
  std::memcpy(code.bytes(), reinterpret_cast<const void*>(write_identity_sections), 256);
  // Freshly copied code may still sit in the data cache only; this makes it visible to instruction
  // fetches before the call.
  __builtin___clear_cache(code.bytes(), code.bytes() + 256);
  page_directory_room room(page_directory);
  ASSERT_TRUE(room.memory.ok());
  call(reinterpret_cast<void (*)()>(top), destination, 0x1e);
  EXPECT_EQ(room.table(), flat_section_map(destination, 0x1e, top));
  // 0xfff00000 | 0xc00 | 0x1e = 0xfff00c1e. An entry written for a section after this one would
  // land in the upper guard page.
  EXPECT_EQ(room.table()[0xfff], 0xfff00c1eu);
  EXPECT_TRUE(room.guards_untouched());
}

// --- turning off ---------------------------------------------------------------

TEST_F(CacheRoutines, TurnOffsKeepTheInstructionCacheSetting) {
  struct turn_off_case {
    const char* routine_name;
    void (*routine)();
    // The SCTLR bits that the routine must clear: 0xd is MMU or protection unit, data cache and
    // write buffer; 0x5 leaves bit 3 alone, as ARMv7 does not use it for a write buffer. Bit 12 is
    // in neither, so 0x00c5407d becomes 0x00c54070 and 0x00c5507d becomes 0x00c55070.
    uint32_t cleared;
    trace after_write;
  };
  const turn_off_case cases[] = {
      {"turn_off_v4_protection_unit", turn_off_v4_protection_unit, 0xd,
       {write_of(INVALIDATE_D), write_of(ICIALLU)}},
      {"turn_off_v3_protection_unit", turn_off_v3_protection_unit, 0xd, {write_of(INVALIDATE_CACHE)}},
      {"turn_off_v4_mmu", turn_off_v4_mmu, 0xd, {write_of(INVALIDATE_I_D), write_of(TLBIALL)}},
      {"turn_off_v7_mmu", turn_off_v7_mmu, 0x5, {write_of(TLBIALL), write_of(BPIALL)}},
  };
  for (const auto& c : cases) {
    for (uint32_t sctlr : {0x00c5507du, 0x00c5407du}) {  // instruction cache on, off
      SCOPED_TRACE(testing::Message() << c.routine_name << " from SCTLR 0x" << std::hex << sctlr);
      reset_cp15_trap({.sctlr = sctlr});
      call(c.routine, destination);
      EXPECT_THAT(cp15_trace(),
                  ElementsAreArray(concat({read_of(SCTLR, sctlr), write_of(SCTLR, sctlr & ~c.cleared)}, c.after_write)));
    }
  }
}

// --- cleaning ------------------------------------------------------------------

TEST_F(CacheRoutines, CleansLeaveTheDataCacheAloneUntilTheCachesAreOn) {
  // Most routines appear twice, with and without the flag. While it is set, the v6 and v7 routines
  // still invalidate the instruction cache, and the others touch nothing.
  struct clean_case {
    const char* what;
    void (*routine)();
    uint32_t flag;
    fake_cp15 state;
    trace expected;
  };
  // A non-zero field in bits 19-16 of ID_MMFR1 selects the whole-cache operations. The walk by
  // lines, taken when the field is 0, has its own test below.
  const fake_cp15 v7{.id_mmfr1 = 0x00030000, .sctlr = sctlr_reset_v7};
  const clean_case cases[] = {
      {"clean_v4_protection_unit_cache, not yet on", clean_v4_protection_unit_cache, not_yet_on, {}, {}},
      {"clean_fa526_caches, not yet on", clean_fa526_caches, not_yet_on, {}, {}},
      {"clean_fa526_caches", clean_fa526_caches, 0, {}, {write_of(CLEAN_INVALIDATE_D), write_of(ICIALLU)}},
      {"clean_v6_caches, not yet on: instruction cache only", clean_v6_caches, not_yet_on, {}, {write_of(ICIALLU)}},
      {"clean_v6_caches", clean_v6_caches, 0, {},
       {write_of(CLEAN_INVALIDATE_D), write_of(ICIALLU), write_of(CLEAN_INVALIDATE_UNIFIED)}},
      {"clean_v7_caches, not yet on: instruction cache only", clean_v7_caches, not_yet_on, v7,
       {read_of(SCTLR, sctlr_reset_v7), write_of(ICIALLU)}},
      {"clean_v7_caches, not yet on, CP15 barriers off: turned on first", clean_v7_caches, not_yet_on,
       {.sctlr = 0x00c50058},
       {read_of(SCTLR, 0x00c50058), write_of(SCTLR, 0x00c50078), write_of(ICIALLU)}},
      {"clean_v7_caches with whole-cache operations: the range is not used", clean_v7_caches, 0, v7,
       {read_of(SCTLR, sctlr_reset_v7), read_of(ID_MMFR1, 0x00030000), write_of(CLEAN_INVALIDATE_D),
        write_of(ICIALLU)}},
      {"clean_v5tej_by_test, not yet on", clean_v5tej_by_test, not_yet_on, {.dirty_tests = 2}, {}},
      {"clean_v5tej_by_test: until no line is dirty", clean_v5tej_by_test, 0, {.dirty_tests = 2},
       {read_of(TEST_CLEAN_INVALIDATE_D, 0), read_of(TEST_CLEAN_INVALIDATE_D, 0),
        read_of(TEST_CLEAN_INVALIDATE_D, z_flag), write_of(ICIALLU)}},
      {"clean_v4_by_reading, not yet on", clean_v4_by_reading, not_yet_on, {}, {}},
      {"clean_v4_by_reading", clean_v4_by_reading, 0, {.midr = 0x6901b119, .ctr = 0},
       {read_of(CTR, 0), read_of(MIDR, 0x6901b119), write_of(ICIALLU), write_of(INVALIDATE_D)}},
      {"clean_v3_cache, not yet on", clean_v3_cache, not_yet_on, {}, {}},
      {"clean_v3_cache", clean_v3_cache, 0, {}, {write_of(INVALIDATE_CACHE)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_cp15_trap(c.state);
    // All cases get the same range in r0 and r1, although only the walk by lines depends on it.
    call(c.routine, destination | c.flag, 0x60000000, 0x60001000);
    EXPECT_THAT(cp15_trace(), ElementsAreArray(c.expected));
  }
}

// Expects 8 segments of 64 entries, 512 writes in all, before the instruction cache is
// invalidated. The first operand is 63 << 26 | 7 << 5 = 0xfc0000e0 and the last is 0. The entry is
// made unsigned before the shift because 63 << 26 does not fit in an int.
TEST_F(CacheRoutines, ProtectionUnitCleanWalksEverySegmentAndEntryDownwards) {
  call(clean_v4_protection_unit_cache, destination);
  trace expected;
  for (int segment = 7; segment >= 0; --segment)
    for (int entry = 63; entry >= 0; --entry)
      expected.push_back(write_of(CLEAN_INVALIDATE_D_INDEX, uint32_t(entry) << 26 | uint32_t(segment) << 5));
  expected.push_back(write_of(ICIALLU));
  EXPECT_THAT(cp15_trace(), ElementsAreArray(expected));
}

// The range runs from start up to, not including, end. The start is rounded down to its line, and
// the last line is the one that holds end - 1. With an end of 0, end - 1 is 0xffffffff, so the
// walk must stop after 0xffffffc0 and not wrap round to address 0.
TEST_F(CacheRoutines, Armv7LineCleanCoversEveryLineThatHoldsAByteOfTheRange) {
  struct range_case {
    const char* what;
    uint32_t ctr;  // bits 19-16: log2 of the smallest data line in words
    uint32_t start, end;
    std::vector<uint32_t> lines;
  };
  // The field in bits 19-16 is 4 in the first value, giving 16 words or 64 bytes, and 3 in the
  // second, giving 8 words or 32 bytes.
  constexpr uint32_t lines_of_64 = 0x8444c004, lines_of_32 = 0x8433c003;
  const range_case cases[] = {
      {"whole lines", lines_of_64, 0x1000, 0x1100, {0x1000, 0x1040, 0x1080, 0x10c0}},
      {"start inside a line, end - 1 in the next", lines_of_64, 0x1010, 0x1041, {0x1000, 0x1040}},
      {"the line holding end - 1 is the last", lines_of_64, 0x1000, 0x1040, {0x1000}},
      {"across 0x80000000: compared unsigned", lines_of_64, 0x7fffffc4, 0x80000041,
       {0x7fffffc0, 0x80000000, 0x80000040}},
      {"start = end on a line boundary: nothing", lines_of_64, 0x2000, 0x2000, {}},
      {"up to the top of the address space", lines_of_64, 0xffffff80, 0x00000000, {0xffffff80, 0xffffffc0}},
      {"32-byte lines", lines_of_32, 0x1000, 0x1041, {0x1000, 0x1020, 0x1040}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // ID_MMFR1 of 0 means no whole-cache operations, which forces the walk by lines.
    reset_cp15_trap({.ctr = c.ctr, .id_mmfr1 = 0, .sctlr = sctlr_reset_v7});
    call(clean_v7_caches, destination, c.start, c.end);
    trace expected{read_of(SCTLR, sctlr_reset_v7), read_of(ID_MMFR1, 0), read_of(CTR, c.ctr)};
    for (uint32_t line : c.lines) expected.push_back(write_of(DCCIMVAC, line));
    expected.push_back(write_of(ICIALLU));
    EXPECT_THAT(cp15_trace(), ElementsAreArray(expected));
  }
}

// The routine displaces dirty lines by reading memory from its own address upwards, twice the
// cache's size, one read per line. The size is 512 bytes shifted by CTR bits 20-18, half as much
// again with bit 14 set; the line is 8 bytes shifted by bits 13-12. A size of 5 and a line of 2
// give 16 KiB and 32 bytes, hence 0x8000 bytes read.
TEST_F(CacheRoutines, CleanByReadingReadsTwiceTheDataCacheFromItsOwnCode) {
  struct size_case {
    const char* what;
    uint32_t ctr;
    uint32_t bytes, step;
  };
  constexpr uint32_t midr = 0x4401a102;
  const size_case cases[] = {
      {"no cache type register (CTR reads as MIDR): 64 KiB in 32-byte steps", midr, 0x10000, 32},
      {"16 KiB data cache, 32-byte lines", (5u << 18) | (2u << 12), 0x8000, 32},
      {"one and a half: 12 KiB data cache, 16-byte lines", (4u << 18) | (1u << 14) | (1u << 12), 0x6000, 16},
      {"CTR of zero: 1 KiB in 8-byte steps", 0, 0x400, 8},
  };
  // The copy sits 256 bytes before the end of its page, every page after it
  // is unmapped: each read there is emulated and recorded.
  constexpr uintptr_t at = 0x61000000;
  // The copy starts at 0x61000f00, so its code is executable in the mapped page while the reads
  // soon leave it.
  constexpr uintptr_t copy = at + page - 256;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixed_mapping code(at, page, PROT_READ | PROT_WRITE | PROT_EXEC);
    ASSERT_TRUE(code.ok());
    std::memcpy(code.bytes() + page - 256, reinterpret_cast<const void*>(clean_v4_by_reading), 256);
    __builtin___clear_cache(code.bytes(), code.bytes() + page);
    // 128 KiB of inaccessible memory is more than the longest walk of 64 KiB needs, so a walk that
    // runs too far is still recorded and makes the comparison fail.
    fixed_mapping unreadable(at + page, 0x20000, PROT_NONE);
    ASSERT_TRUE(unreadable.ok());
    reset_cp15_trap({.midr = midr, .ctr = c.ctr});
    trace_reads_in(at + page, at + page + 0x20000);
    call(reinterpret_cast<void (*)()>(copy), destination);
    std::vector<uint32_t> expected;
    // Reads inside the copy's own page succeed normally and leave no record, so they are left out.
    // With 8-byte steps over 0x400 bytes, the first 32 reads are dropped and 96 remain, from
    // 0x61001000 to 0x610012f8.
    for (uint32_t a = copy; a < copy + c.bytes; a += c.step)
      if (a >= at + page) expected.push_back(a);
    EXPECT_EQ(traced_reads(), expected);
  }
}

}  // namespace
