/*
 * Exercises the gathering of random seed bytes into one configuration table record, run against
 * the fake firmware. The seed is joined from up to three sources in a fixed order: 32 bytes from
 * the RNG protocol, the "RandomSeed" variable, and the record an earlier loader installed. Each
 * source yields its own run of byte values, so the installed seed shows which sources were used
 * and in what order. Sources and faults are set up first, then stub::install_rng_seed_table runs
 * once, and the table, the pool, the call log and the console output are compared. Loops over
 * cases renew the firmware each time, because all of these build up in it.
 */
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "efi/guids.h"
#include "rng_seed.h"
#include "stub_test.h"

namespace {

using fake::operator==;
using fake::service;
using stub::rng_seed_record;

const std::u16string random_seed = u"RandomSeed";

// The fake's RNG hands out 0x01, 0x02, ...; the variable holds 0x80, 0x81,
// ...; an earlier loader's seed is 0xC0, 0xC1, ...
std::string counting(unsigned from, uint32_t n) {
  std::string s;
  // Values wrap after 0xFF: a loader's seed starts at 0xC0, so its 65th byte is 0x00.
  for (uint32_t i = 0; i < n; ++i) s += static_cast<char>(from + i);
  return s;
}
std::string rng_bytes(uint32_t n) { return counting(0x01, n); }
std::string variable_bytes(uint32_t n) { return counting(0x80, n); }
std::string loader_bytes(uint32_t n) { return counting(0xC0, n); }

// The arguments for one fail_call: the nth call of the service returns the status.
struct injection {
  service which;
  unsigned nth;
  EFI_STATUS status;
};

// Setup through these helpers is not logged as firmware calls, so the counts in the tests cover
// only what the stub itself did.
class RngSeed : public stub_test {
 protected:
  void store_variable(uint32_t size) {
    const std::string data = variable_bytes(size);
    firmware.set_variable(random_seed, RNG_SEED_GUID,
                          EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                          std::vector<uint8_t>(data.begin(), data.end()));
  }
  // Installed as an earlier loader would leave it, with room for bytes
  // bytes of seed whatever its seed_size says.
  rng_seed_record* leave_loader_record(uint32_t seed_size, uint32_t bytes) {
    // The 4 is the seed_size word in front of the seed. The block is sized by the room asked for
    // and not by seed_size, so a record can claim 0, 513 or 600 bytes and still be built without
    // writing past its end.
    auto* record = static_cast<rng_seed_record*>(firmware.take_pool(EfiACPIReclaimMemory, 4 + bytes));
    record->seed_size = seed_size;
    const std::string seed = loader_bytes(bytes);
    std::memcpy(stub::rng_seed_bytes(record), seed.data(), bytes);
    firmware.install_table(RNG_SEED_GUID, record);
    return record;
  }
  // Empty once the block has been freed, which is how the tests check that a record is gone.
  std::optional<fake::pool_block> block_of(const void* address) const {
    for (const fake::pool_block& b : firmware.outstanding_pool())
      if (b.address == address) return b;
    return std::nullopt;
  }
  static std::string contents(const void* address, size_t size) {
    return std::string(static_cast<const char*>(address), size);
  }
  // Reads through the installed record and trusts its size word, so a table must be installed when
  // this is called.
  std::string installed_seed() const {
    auto* record = static_cast<rng_seed_record*>(firmware.table(RNG_SEED_GUID));
    return contents(stub::rng_seed_bytes(record), record->seed_size);
  }
  // For each GetRNG call: whether it named an algorithm (always the raw one).
  std::vector<bool> rng_algorithms() const {
    std::vector<bool> given;
    for (const fake::call& c : firmware.calls_of(service::GetRNG)) {
      given.push_back(c.arguments[0] != 0);
      if (c.arguments[0]) {
        EXPECT_TRUE(c.guid == EFI_RNG_ALGORITHM_RAW);
      }
      // The table's seed is asked for in requests of 32 bytes, so this helper does not suit
      // firmware_rng_read with another size.
      EXPECT_EQ(32u, c.arguments[1]);
    }
    return given;
  }
};

// What becomes of the earlier record: there was none, its seed was copied and its block freed, or
// it was not merged and its block stays allocated and unchanged.
enum class loader_fate { none, merged_and_freed, left_in_memory };

struct seed_case {
  const char* what;
  bool rng;
  bool raw_supported;
  uint32_t variable;  // bytes of "RandomSeed"; 0 for none
  // Empty means no earlier record at all; 0 means a record that is there but claims no seed.
  std::optional<uint32_t> loader_seed_size;
  std::vector<injection> injections;
  std::string seed;
  // 4 for the size word, 32 if the protocol is present, plus the variable and the loader's seed if
  // it can be merged. The block is sized from what is found before the sources are read, so it can
  // be larger than the seed that ends up in it.
  uint32_t block_size;
  std::vector<bool> algorithms;
  bool variable_stays;
  loader_fate loader;
};

// When GetRNG fails, the block is still 4 + 32 + 64 + 16 = 116 bytes although only 80 bytes of
// seed are installed, and the variable's bytes move up to the front. A variable that cannot be
// read or deleted adds nothing to the seed. A loader's seed is merged from 1 to 512 bytes: 512
// gives 4 + 32 + 512 = 548, while 513 leaves the block at 36.
TEST_F(RngSeed, GathersTheSourcesInOrder) {
  const service GetRNG = service::GetRNG, GetVariable = service::GetVariable, SetVariable = service::SetVariable;
  const seed_case cases[] = {
      {"the protocol alone", true, true, 0, {}, {}, rng_bytes(32), 36, {true}, false, loader_fate::none},
      {"the protocol and a loader's seed", true, true, 0, 16, {}, rng_bytes(32) + loader_bytes(16), 52, {true},
       false, loader_fate::merged_and_freed},
      {"no raw algorithm: the default one", true, false, 0, {}, {}, rng_bytes(32), 36, {true, false}, false,
       loader_fate::none},
      {"GetRNG fails: the variable and the loader's seed", true, true, 64, 16, {{GetRNG, 1, EFI_DEVICE_ERROR}},
       variable_bytes(64) + loader_bytes(16), 4 + 32 + 64 + 16, {true}, false, loader_fate::merged_and_freed},
      {"the variable alone", false, true, 64, {}, {}, variable_bytes(64), 68, {}, false, loader_fate::none},
      {"the variable cannot be deleted", true, true, 64, {}, {{SetVariable, 1, EFI_DEVICE_ERROR}}, rng_bytes(32),
       100, {true}, true, loader_fate::none},
      {"the variable cannot be read", true, true, 64, {}, {{GetVariable, 2, EFI_DEVICE_ERROR}}, rng_bytes(32), 100,
       {true}, true, loader_fate::none},
      {"a loader's seed of 512 is merged", true, true, 0, 512, {}, rng_bytes(32) + loader_bytes(512), 548, {true},
       false, loader_fate::merged_and_freed},
      {"one of 513 is not", true, true, 0, 513, {}, rng_bytes(32), 36, {true}, false, loader_fate::left_in_memory},
      {"nor one of 0", true, true, 0, 0, {}, rng_bytes(32), 36, {true}, false, loader_fate::left_in_memory},
  };
  for (const seed_case& c : cases) {
    renew_firmware();
    if (c.rng) firmware.add_rng().raw_supported = c.raw_supported;
    if (c.variable) store_variable(c.variable);
    // Room for 513 bytes whatever the size word says, so the largest claim in the table is backed
    // by real bytes and the whole block can be compared afterwards.
    rng_seed_record* loader = c.loader_seed_size ? leave_loader_record(*c.loader_seed_size, 513) : nullptr;
    const std::string loader_before = loader ? contents(loader, 4 + 513) : "";
    for (const injection& i : c.injections) firmware.fail_call(i.which, i.nth, i.status);

    ASSERT_EQ(EFI_SUCCESS, stub::install_rng_seed_table()) << c.what;
    auto* record = static_cast<rng_seed_record*>(firmware.table(RNG_SEED_GUID));
    ASSERT_NE(nullptr, record) << c.what;
    // The result must be a new record; the earlier one is not extended in place.
    ASSERT_NE(loader, record) << c.what;
    EXPECT_EQ(c.seed, installed_seed()) << c.what;
    const std::optional<fake::pool_block> block = block_of(record);
    ASSERT_TRUE(block) << c.what;
    EXPECT_EQ(c.block_size, block->size) << c.what;
    EXPECT_EQ(EfiACPIReclaimMemory, block->type) << c.what;
    // Variable bytes that were not handed on are zeroed (pool comes filled with 0xA5).
    if (c.variable_stays) {
      // The variable's bytes would follow the 32 from the protocol, so that is where leftovers
      // would be. They must be zero because the variable still exists and its value was not used
      // up.
      EXPECT_EQ(std::string(c.variable, '\0'), contents(stub::rng_seed_bytes(record) + 32, c.variable)) << c.what;
    }
    EXPECT_EQ(c.algorithms, rng_algorithms()) << c.what;
    EXPECT_EQ(c.variable_stays, firmware.find_variable(random_seed, RNG_SEED_GUID) != nullptr) << c.what;
    if (c.loader == loader_fate::merged_and_freed) {
      EXPECT_FALSE(block_of(loader)) << c.what;
    }
    if (c.loader == loader_fate::left_in_memory) {
      ASSERT_TRUE(block_of(loader)) << c.what;
      EXPECT_EQ(loader_before, contents(loader, 4 + 513)) << c.what;
    }
    // The new record, plus the loader's if it was not merged. Any other block is a leak.
    EXPECT_EQ(1u + (c.loader == loader_fate::left_in_memory), firmware.outstanding_pool().size())
        << c.what << "\n" << firmware.allocation_report();
    EXPECT_EQ("", firmware.output_ascii()) << c.what;
  }
}

// If the variable were deleted before the second read, its 64 bytes would be missing from the
// installed seed.
TEST_F(RngSeed, TheVariableIsProbedThenReadAfterTheRngBytesThenDeleted) {
  firmware.add_rng();
  store_variable(64);
  ASSERT_EQ(EFI_SUCCESS, stub::install_rng_seed_table());
  EXPECT_EQ(rng_bytes(32) + variable_bytes(64), installed_seed());
  const std::vector<fake::call> reads = firmware.calls_of(service::GetVariable);
  ASSERT_EQ(2u, reads.size());
  // The logged argument is the buffer size passed in: 0 asks only how large the variable is, and
  // the second call passes the 64 learnt from it.
  EXPECT_EQ(std::vector<uint64_t>{0}, reads[0].arguments) << "the probe";
  EXPECT_EQ(std::vector<uint64_t>{64}, reads[1].arguments);
  const std::vector<fake::call> deletes = firmware.calls_of(service::SetVariable);
  ASSERT_EQ(1u, deletes.size());
  EXPECT_EQ(random_seed, deletes[0].name);
  EXPECT_TRUE(deletes[0].guid == RNG_SEED_GUID);
  // In UEFI a SetVariable with no attributes and no data deletes the variable.
  EXPECT_EQ((std::vector<uint64_t>{0, 0}), deletes[0].arguments) << "attributes 0, size 0";
}

// An earlier record alone is no reason to build a new one: the status is EFI_NOT_FOUND, nothing is
// allocated or printed, and the same record stays installed.
TEST_F(RngSeed, NeitherProtocolNorVariableDoesNothing) {
  rng_seed_record* loader = leave_loader_record(16, 16);
  const std::string before = contents(loader, 20);
  EXPECT_EQ(EFI_NOT_FOUND, stub::install_rng_seed_table());
  EXPECT_EQ(0u, firmware.call_count(service::AllocatePool));
  EXPECT_EQ(loader, firmware.table(RNG_SEED_GUID));
  EXPECT_EQ(before, contents(loader, 20));
  EXPECT_EQ("", firmware.output_ascii());
}

// The console output is compared whole, so line ends count: this message ends with one and the
// next does not.
const char no_seed[] = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\r\n";
const char retaining[] = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

struct give_up_case {
  const char* what;
  bool raw_supported;
  std::optional<injection> install_failure;
  bool loader;
  EFI_STATUS expected;
};

// The block is given up: zeroed, freed, and the earlier record kept as it was.
TEST_F(RngSeed, NoSeedBytesOrAFailedInstallGivesTheBlockUp) {
  const give_up_case cases[] = {
      {"neither algorithm answers", false, {}, true, EFI_UNSUPPORTED},
      {"the install fails", true, injection{service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES}, true,
       EFI_OUT_OF_RESOURCES},
      {"the install fails, no loader's record", true,
       injection{service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES}, false, EFI_OUT_OF_RESOURCES},
  };
  for (const give_up_case& c : cases) {
    // Each case runs twice, once with a working FreePool to see that the block is released, and
    // once with one that does nothing to see that it was zeroed first.
    for (const bool keep_freed_block : {false, true}) {
      renew_firmware();
      fake::rng_source& rng = firmware.add_rng();
      // With both off, the protocol is present but gives no bytes, and there is no variable to
      // fall back on.
      rng.raw_supported = rng.default_supported = c.raw_supported;
      rng_seed_record* loader = c.loader ? leave_loader_record(16, 16) : nullptr;
      const std::string loader_before = loader ? contents(loader, 20) : "";
      if (c.install_failure) firmware.fail_call(c.install_failure->which, 1, c.install_failure->status);
      // A FreePool that does nothing keeps the block readable.
      if (keep_freed_block) firmware.fail_call(service::FreePool, 1, EFI_SUCCESS);

      EXPECT_EQ(c.expected, stub::install_rng_seed_table()) << c.what;
      // Without an earlier record this expects null: a failed install must leave no table behind.
      EXPECT_EQ(loader, firmware.table(RNG_SEED_GUID)) << c.what;
      if (loader) {
        EXPECT_EQ(loader_before, contents(loader, 20)) << c.what;
      }
      EXPECT_EQ(std::string(no_seed) + (c.loader ? retaining : ""), firmware.output_ascii()) << c.what;
      const std::vector<fake::call> frees = firmware.calls_of(service::FreePool);
      // A single free, that of the new block. A second one would mean that the loader's record was
      // released while still installed.
      ASSERT_EQ(1u, frees.size()) << c.what;
      if (keep_freed_block) {
        const auto* block = reinterpret_cast<const void*>(static_cast<uintptr_t>(frees[0].arguments[0]));
        // 4 + 32 + 16 = 52 with the loader's seed counted in, 4 + 32 = 36 without it.
        const uint32_t size = c.loader ? 52 : 36;
        ASSERT_EQ(size, block_of(block)->size) << c.what;
        EXPECT_EQ(std::string(size, '\0'), contents(block, size)) << c.what;
      } else {
        EXPECT_EQ(c.loader ? 1u : 0u, firmware.outstanding_pool().size())
            << c.what << "\n" << firmware.allocation_report();
      }
    }
  }
}

// The raw algorithm is asked first and the default one second, with no further tries.
TEST_F(RngSeed, ANoAnswerFromBothAlgorithmsAsksEachOnce) {
  fake::rng_source& rng = firmware.add_rng();
  rng.raw_supported = rng.default_supported = false;
  EXPECT_EQ(EFI_UNSUPPORTED, stub::install_rng_seed_table());
  EXPECT_EQ((std::vector<bool>{true, false}), rng_algorithms());
}

TEST_F(RngSeed, AFailedAllocationWarnsAndKeepsTheLoadersRecord) {
  for (const bool loader_present : {false, true}) {
    renew_firmware();
    firmware.add_rng();
    // 600 is over the 512 that can be merged, and only 16 bytes are really there, so the seed must
    // not be read by its size word. The record is still kept and still announced as retained.
    rng_seed_record* loader = loader_present ? leave_loader_record(600, 16) : nullptr;
    firmware.fail_call(service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(EFI_OUT_OF_RESOURCES, stub::install_rng_seed_table());
    EXPECT_EQ(std::string("EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n") +
                  (loader_present ? retaining : ""),
              firmware.output_ascii());
    EXPECT_EQ(loader, firmware.table(RNG_SEED_GUID));
    // The block is allocated before the protocol is asked, so after a failed allocation no random
    // bytes are drawn.
    EXPECT_EQ(0u, firmware.call_count(service::GetRNG));
  }
}

TEST_F(RngSeed, AMergedSeedIsZeroedBeforeItIsFreed) {
  firmware.add_rng();
  // 512 is the largest seed that is merged, so the zeroing is checked over its full length.
  rng_seed_record* loader = leave_loader_record(512, 512);
  // FreePool reports success without releasing anything, so the loader's block can still be read
  // after the merge.
  firmware.fail_call(service::FreePool, 1, EFI_SUCCESS);
  ASSERT_EQ(EFI_SUCCESS, stub::install_rng_seed_table());
  EXPECT_EQ(rng_bytes(32) + loader_bytes(512), installed_seed());
  const std::vector<fake::call> frees = firmware.calls_of(service::FreePool);
  ASSERT_EQ(1u, frees.size());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(loader), frees[0].arguments[0]);
  EXPECT_EQ(512u, loader->seed_size) << "the size word stays";
  EXPECT_EQ(std::string(512, '\0'), contents(stub::rng_seed_bytes(loader), 512));
}

TEST_F(RngSeed, FirmwareRngRead) {
  uint8_t buffer[16];
  // A known fill shows whether the buffer was written when no protocol is found.
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(EFI_NOT_FOUND, stub::firmware_rng_read(sizeof buffer, buffer));
  EXPECT_EQ(std::string(16, '\xEE'), contents(buffer, 16)) << "untouched";

  // The raw algorithm is off, yet one call is enough: this reader names no algorithm, so the first
  // logged argument is 0 and the firmware uses its default.
  firmware.add_rng().raw_supported = false;
  EXPECT_EQ(EFI_SUCCESS, stub::firmware_rng_read(sizeof buffer, buffer));
  EXPECT_EQ(rng_bytes(16), contents(buffer, 16));
  const std::vector<fake::call> calls = firmware.calls_of(service::GetRNG);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ((std::vector<uint64_t>{0, 16}), calls[0].arguments) << "the default algorithm";
}

}  // namespace
