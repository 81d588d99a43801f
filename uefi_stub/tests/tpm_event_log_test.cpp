/*
 * Builds TPM event logs byte by byte, offers them through a fake TPM and checks the copy that
 * install_tpm_event_log_table leaves in the configuration tables. sha1_event makes TCG 1.2 events
 * and also the opening event of a crypto-agile log, whose list of algorithms gives the digest
 * sizes needed to measure the events after it. The fake TPM is given addresses inside the test's
 * vectors, so these have to stay alive and unchanged in size until the stub has run.
 */
#include <cstring>
#include <string>
#include <vector>

#include "efi/guids.h"
#include "efi/tcg2_protocol.h"
#include "fake_tpm.h"
#include "stub_test.h"
#include "tpm_event_log.h"

namespace {

using fake::service;
using bytes_t = std::vector<uint8_t>;

constexpr uint16_t sha1 = 0x0004;
constexpr uint16_t sha256 = 0x000B;

struct algorithm {
  uint16_t id;
  uint16_t digest_size;
};

// Low byte first, whatever the host's order: 0x1234 becomes 34 12. put_u32 builds on this, low
// half first.
void put_u16(bytes_t& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void put_u32(bytes_t& out, uint32_t value) {
  put_u16(out, static_cast<uint16_t>(value));
  put_u16(out, static_cast<uint16_t>(value >> 16));
}
bytes_t operator+(bytes_t a, const bytes_t& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A TCG 1.2-format event: pcrIndex, eventType, a SHA-1 digest, the data.
bytes_t sha1_event(uint32_t pcr, uint32_t type, const bytes_t& data, uint8_t digest_byte = 0xD1) {
  // The head is 4 + 4 + 20 + 4 = 32 bytes, so 68 bytes of data make an event of 100. The data size
  // sits at offset 28, where a later test overwrites it.
  bytes_t event;
  put_u32(event, pcr);
  put_u32(event, type);
  event.insert(event.end(), 20, digest_byte);
  put_u32(event, static_cast<uint32_t>(data.size()));
  return event + data;
}

// The first event of a crypto-agile log.
bytes_t spec_id_event(const std::vector<algorithm>& algorithms, const char* signature = "Spec ID Event03") {
  // The signature field has 16 bytes, so `signature` may have at most 16 characters; the usual 15
  // leave a zero at the end. With one algorithm the data is 16 + 4 + 4 + 4 + 4 + 1 = 33 bytes and
  // the whole event 65.
  bytes_t data(16, 0);
  std::memcpy(data.data(), signature, std::strlen(signature));
  put_u32(data, 0);                      // platformClass
  data.insert(data.end(), {0, 2, 0, 1});  // version 2.0, errata 0, uintnSize 1
  put_u32(data, static_cast<uint32_t>(algorithms.size()));
  for (const algorithm& a : algorithms) {
    put_u16(data, a.id);
    put_u16(data, a.digest_size);
  }
  data.push_back(0);  // vendorInfoSize
  // The digest is all zeros because the sizing code refuses a Spec ID event with any other digest.
  return sha1_event(0, EV_NO_ACTION, data, 0);
}

// The length is 12 + (2 + digest size) for each digest + 4 + data. One SHA-256 digest and no data
// give 12 + 34 + 4 = 50. The digest sizes are not written into the event, so a reader needs the
// Spec ID list to step over them.
bytes_t agile_event(uint32_t pcr, uint32_t type, const std::vector<algorithm>& digests, const bytes_t& data) {
  bytes_t event;
  put_u32(event, pcr);
  put_u32(event, type);
  put_u32(event, static_cast<uint32_t>(digests.size()));
  for (const algorithm& d : digests) {
    put_u16(event, d.id);
    event.insert(event.end(), d.digest_size, 0xDD);
  }
  put_u32(event, static_cast<uint32_t>(data.size()));
  return event + data;
}

// The result is used as an address that must fit in 32 bits: the first test sets bits above those
// and expects the log to be found all the same.
uint64_t address_of(const bytes_t& bytes, size_t offset = 0) {
  return reinterpret_cast<uintptr_t>(bytes.data() + offset);
}

const std::vector<algorithm> sha256_only = {{sha256, 32}};
const std::vector<algorithm> sha1_and_sha256 = {{sha1, 20}, {sha256, 32}};

class TpmEventLog : public stub_test {
 protected:
  // The installed copy's head and contents, checked against its pool block.
  struct copy {
    uint32_t log_bytes;
    uint32_t final_events_bytes;
    uint8_t log_format;
    bytes_t log_data;
  };
  // Reads the copy by offset: log size at 0, final events' size at 4, format at 8 and the log from
  // 9 on. memcpy avoids relying on the record's alignment.
  copy installed() {
    const auto* record = static_cast<const uint8_t*>(firmware.table(TPM_LOG_COPY_GUID));
    EXPECT_NE(nullptr, record);
    // EXPECT_NE does not stop the test, so this return keeps a missing table from being read.
    if (!record) return {};
    copy c{};
    std::memcpy(&c.log_bytes, record, 4);
    std::memcpy(&c.final_events_bytes, record + 4, 4);
    c.log_format = record[8];
    c.log_data.assign(record + 9, record + 9 + c.log_bytes);
    const std::vector<fake::pool_block> pool = firmware.outstanding_pool();
    EXPECT_EQ(1u, pool.size());
    if (pool.size() == 1) {
      // The block is the 9-byte head, the log and 3 trailing bytes that must be zero, so a log of
      // 142 bytes takes 154. One block in the pool also means that nothing else was left behind.
      EXPECT_EQ(c.log_bytes + 12u, pool[0].size);
      EXPECT_EQ(EfiACPIReclaimMemory, pool[0].type);
    }
    EXPECT_EQ(bytes_t(3, 0), bytes_t(record + 9 + c.log_bytes, record + 12 + c.log_bytes));
    return c;
  }
};

TEST_F(TpmEventLog, ATcg12LogIsCopiedThroughTheEndOfItsLastEvent) {
  fake::tpm tpm(firmware);
  const bytes_t first = sha1_event(0, 8, bytes_t(68, 0x11));  // 100 bytes
  // The events take 100 and 42 bytes. The 16 bytes of 0xEE after them stand for unused log space:
  // the copy must end at 142, found by measuring the last event from its start at 100.
  const bytes_t log = first + sha1_event(7, 1, bytes_t(10, 0x22)) + bytes_t(16, 0xEE);
  // Only the low words of the addresses count.
  tpm.set_event_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2,
                    {EFI_SUCCESS, address_of(log) | 0x500000000ull, address_of(log, 100) | 0x100000000ull});

  stub::install_tpm_event_log_table();
  const copy c = installed();
  EXPECT_EQ(142u, c.log_bytes);
  EXPECT_EQ(0u, c.final_events_bytes);
  EXPECT_EQ(1u, c.log_format);
  EXPECT_EQ(bytes_t(log.begin(), log.begin() + 142), c.log_data);
  EXPECT_EQ(154u, firmware.calls_of(service::AllocatePool)[0].arguments[1]);
  EXPECT_EQ("", firmware.output_ascii());
}

TEST_F(TpmEventLog, ACryptoAgileLogWithoutLocationFallsBackToTcg12) {
  fake::tpm tpm(firmware);
  const bytes_t log = sha1_event(0, 8, {1, 2, 3});
  // Success with a location of 0 counts as no log, so the stub has to ask again with format 1.
  tpm.set_event_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, {EFI_SUCCESS, 0, 0});
  // With a single event, the last entry is the start of the log.
  tpm.set_event_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, {EFI_SUCCESS, address_of(log), address_of(log)});

  stub::install_tpm_event_log_table();
  const std::vector<fake::call> asked = firmware.calls_of(service::GetEventLog);
  ASSERT_EQ(2u, asked.size());
  EXPECT_EQ((std::vector<uint64_t>{2, 0, 0}), asked[0].arguments);
  EXPECT_EQ(1u, asked[1].arguments[0]);
  const copy c = installed();
  EXPECT_EQ(1u, c.log_format);
  EXPECT_EQ(log, c.log_data);
}

TEST_F(TpmEventLog, ACryptoAgileLogCountsTheFinalEvents) {
  fake::tpm tpm(firmware);
  const bytes_t spec_id = spec_id_event(sha256_only);
  const bytes_t second = agile_event(0, 1, sha256_only, bytes_t(30, 0x33));
  const bytes_t last = agile_event(9, 6, sha256_only, bytes_t(20, 0x44));  // 12 + 34 + 4 + 20 = 70
  ASSERT_EQ(70u, last.size());
  const bytes_t log = spec_id + second + last;
  tpm.set_event_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2,
                    {EFI_SUCCESS, address_of(log), address_of(log, spec_id.size() + second.size())});

  // Three final events whose second cannot be sized: only the first counts.
  bytes_t final_events(16, 0);
  // The count is a 64-bit number at offset 8 of the 16-byte head; its low byte is enough for 3.
  // The second event has two digests where the log lists one algorithm, so its length is unknown,
  // and the valid third event behind it cannot be reached.
  final_events[8] = 3;
  final_events = final_events + agile_event(1, 1, sha256_only, bytes_t(8, 0)) +
                 agile_event(1, 1, sha1_and_sha256, {}) + agile_event(1, 1, sha256_only, {});
  firmware.install_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, final_events.data());

  stub::install_tpm_event_log_table();
  const copy c = installed();
  EXPECT_EQ(2u, c.log_format);
  EXPECT_EQ(log, c.log_data);
  EXPECT_EQ(12u + 34 + 4 + 8, c.final_events_bytes);
  // The crypto-agile log was found, so format 1 must not be asked for.
  EXPECT_EQ(1u, firmware.call_count(service::GetEventLog));
}

struct final_count_case {
  const char* what;
  uint64_t number_of_events;
  uint32_t bytes;
};

TEST_F(TpmEventLog, TheFinalEventCountIsItsLowWordSigned) {
  const bytes_t spec_id = spec_id_event(sha256_only);
  const bytes_t one = agile_event(1, 1, sha256_only, {});
  // Each event is 50 bytes and the table holds three, so "two" must stop at 100. 0x100000000 has a
  // low word of 0, and 0x80000002 is negative as a signed 32-bit number; neither counts an event.
  const final_count_case cases[] = {
      {"two", 2, 2 * 50},
      {"no events", 0, 0},
      {"only a high word", 0x100000000ull, 0},
      {"a low word with its top bit set", 0x80000002ull, 0},
  };
  for (const final_count_case& c : cases) {
    renew_firmware();
    // Made after the renewal, since it attaches to the firmware it is given.
    fake::tpm tpm(firmware);
    // No last entry: an empty copy, whose final events still count.
    tpm.set_event_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, {EFI_SUCCESS, address_of(spec_id), 0});
    bytes_t table(16, 0);
    std::memcpy(table.data() + 8, &c.number_of_events, 8);
    table = table + one + one + one;
    firmware.install_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, table.data());

    stub::install_tpm_event_log_table();
    const copy copied = installed();
    EXPECT_EQ(0u, copied.log_bytes) << c.what;
    EXPECT_EQ(c.bytes, copied.final_events_bytes) << c.what;
  }
}

TEST_F(TpmEventLog, ALastEventThatCannotBeSizedIsLeftOut) {
  fake::tpm tpm(firmware);
  const bytes_t spec_id = spec_id_event(sha256_only);
  // Two digests where the Spec ID event lists one algorithm make this event impossible to measure.
  // The copy then keeps the 65 bytes before it.
  const bytes_t log = spec_id + agile_event(9, 6, sha1_and_sha256, bytes_t(4, 0));
  tpm.set_event_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, {EFI_SUCCESS, address_of(log), address_of(log, spec_id.size())});
  stub::install_tpm_event_log_table();
  const copy c = installed();
  EXPECT_EQ(spec_id, c.log_data) << "the copy ends where the last event begins";
  EXPECT_EQ(0u, c.final_events_bytes) << "no final-events table";
}

struct size_case {
  const char* what;
  bytes_t spec_id;
  bytes_t event;
  uint32_t size;
};

TEST_F(TpmEventLog, SizingOneCryptoAgileEvent) {
  const bytes_t good = spec_id_event(sha256_only);
  bytes_t nonzero_pcr = good;
  // The three patches hit pcrIndex at offset 0, eventType at 4 and the last digest byte at 27 (8 +
  // 20 - 1). Each spoils one condition and leaves the others intact.
  nonzero_pcr[0] = 1;
  bytes_t wrong_type = good;
  wrong_type[4] = 4;
  bytes_t nonzero_digest = good;
  nonzero_digest[27] = 1;
  const bytes_t event = agile_event(9, 6, sha256_only, bytes_t(20, 0));
  // A size of 0 means the event cannot be measured. Digests may come in another order than the
  // list, since each is looked up by its id: 34 + 22 bytes either way. An eventType of 0 is
  // refused only together with an eventSize of 0; with 4 bytes of data it measures 50 + 4 = 54.
  const size_case cases[] = {
      {"one SHA-256 digest", good, event, 70},
      {"two digests, in another order than listed", spec_id_event(sha1_and_sha256),
       agile_event(0, 5, {{sha256, 32}, {sha1, 20}}, bytes_t(3, 0)), 12 + 34 + 22 + 4 + 3},
      {"an eventType of 0 with an eventSize of 4", good, agile_event(0, 0, sha256_only, bytes_t(4, 0)), 54},
      {"an eventType of 0 with an eventSize of 0", good, agile_event(0, 0, sha256_only, {}), 0},
      {"more digests than listed algorithms", good, agile_event(0, 1, sha1_and_sha256, {}), 0},
      {"a digest of an algorithm not listed", spec_id_event({{sha1, 20}}), agile_event(0, 1, sha256_only, {}), 0},
      {"no algorithms listed", spec_id_event({}), agile_event(0, 1, {}, {1}), 0},
      {"Spec ID event in PCR 1", nonzero_pcr, event, 0},
      {"Spec ID event of type 4", wrong_type, event, 0},
      {"Spec ID event with a digest", nonzero_digest, event, 0},
      {"Spec ID event of another signature", spec_id_event(sha256_only, "Spec ID Event02"), event, 0},
  };
  for (const size_case& c : cases) {
    // Unaligned, as events in a log are.
    const bytes_t spec_id = bytes_t(1, 0) + c.spec_id;
    // The extra bytes in front put both structures at odd addresses; the + 3 and + 1 below step
    // over them.
    const bytes_t e = bytes_t(3, 0) + c.event;
    EXPECT_EQ(c.size, stub::crypto_agile_event_size(e.data() + 3, spec_id.data() + 1)) << c.what;
  }
}

struct quiet_case {
  const char* what;
  bool tpm;
  EFI_STATUS agile_status;
  EFI_STATUS tcg12_status;
};

TEST_F(TpmEventLog, WithoutAProtocolOrALogNothingIsInstalledSilently) {
  const bytes_t log = sha1_event(0, 8, {});
  const quiet_case cases[] = {
      {"no TPM", false, EFI_SUCCESS, EFI_SUCCESS},
      {"both formats fail", true, EFI_INVALID_PARAMETER, EFI_DEVICE_ERROR},
  };
  for (const quiet_case& c : cases) {
    renew_firmware();
    // Stays empty in the row without a TPM, so no protocol is offered and that row's statuses are
    // unused.
    std::optional<fake::tpm> tpm;
    if (c.tpm) {
      tpm.emplace(firmware);
      // The addresses point at a real log even where the status is an error, so using them despite
      // the status would install a table and fail the row.
      tpm->set_event_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, {c.agile_status, address_of(log), address_of(log)});
      tpm->set_event_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, {c.tcg12_status, address_of(log), address_of(log)});
    }
    stub::install_tpm_event_log_table();
    EXPECT_THAT(firmware.tables(), ::testing::IsEmpty()) << c.what;
    EXPECT_TRUE(firmware.nothing_allocated()) << c.what;
    EXPECT_EQ("", firmware.output_ascii()) << c.what;
  }

  // A format-1 log at address 0 is no log either.
  renew_firmware();
  fake::tpm tpm(firmware);
  tpm.set_event_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, {EFI_SUCCESS, 0, 0});
  stub::install_tpm_event_log_table();
  EXPECT_THAT(firmware.tables(), ::testing::IsEmpty());
  EXPECT_EQ(0u, firmware.call_count(service::AllocatePool));
}

TEST_F(TpmEventLog, AllocationAndInstallFailures) {
  const bytes_t log = sha1_event(0, 8, {});
  for (service which : {service::AllocatePool, service::InstallConfigurationTable}) {
    renew_firmware();
    fake::tpm tpm(firmware);
    tpm.set_event_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, {EFI_SUCCESS, address_of(log), address_of(log)});
    // Each pass fails the first call of one service. After a failed install the pool block must
    // already be freed, and the console stays silent; only the failed allocation prints a message.
    firmware.fail_call(which, 1, EFI_OUT_OF_RESOURCES);
    stub::install_tpm_event_log_table();
    EXPECT_THAT(firmware.tables(), ::testing::IsEmpty());
    EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
    EXPECT_EQ(which == service::AllocatePool ? "EFI stub: ERROR: Unable to allocate memory for event log\r\n" : "",
              firmware.output_ascii());
  }
}

TEST_F(TpmEventLog, ASizeThatWouldWrapIsRefusedBeforeThePoolIsAsked) {
  fake::tpm tpm(firmware);
  bytes_t log = sha1_event(0, 8, {});
  const uint32_t huge = 0xFFFFFFF0;
  // Offset 28 is the event's data size. 32 + 0xFFFFFFF0 is 0x100000010, which in 32 bits wraps to
  // 0x10, so an unchecked sum would ask for a tiny block. The refusal prints the same message as a
  // failed allocation.
  std::memcpy(log.data() + 28, &huge, 4);
  tpm.set_event_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, {EFI_SUCCESS, address_of(log), address_of(log)});
  stub::install_tpm_event_log_table();
  EXPECT_EQ(0u, firmware.call_count(service::AllocatePool));
  EXPECT_THAT(firmware.tables(), ::testing::IsEmpty());
  EXPECT_EQ("EFI stub: ERROR: Unable to allocate memory for event log\r\n", firmware.output_ascii());
}

}  // namespace
