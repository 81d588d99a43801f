/*
 * Runs the stub's event measurement against a fake firmware with a fake TPM attached and inspects
 * the packed event it receives. In the success and failure tables each row starts with renewed
 * firmware, so call counts and console output belong to that row alone. The tests tie the returned
 * status to the recorded calls, the console text and the pool balance.
 */
#include <cstring>
#include <string>
#include <vector>

#include "efi/guids.h"
#include "fake_tpm.h"
#include "measurement.h"
#include "stub_test.h"

namespace {

using fake::service;

// Copies instead of casting because fields sit at unaligned offsets such as 10 and 14; the value
// is read in host byte order.
uint32_t word_at(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// event_bytes is 26 fixed bytes plus data_size: 26 + 13 = 39 for the initrd, 26 + 26 = 52 for the
// load options.
struct event_case {
  uint32_t index;
  uint32_t event_bytes;
  uint32_t tag_id;
  uint32_t data_size;
  std::string text;  // with its NUL
};

class Measurement : public stub_test {};

TEST_F(Measurement, HandsTheFirmwareATaggedEventAndFreesIt) {
  const event_case cases[] = {
      {stub::MEASURE_INITRD, 39, 0x8F3B22EC, 13, std::string("Quarn initrd", 13)},
      {stub::MEASURE_LOAD_OPTIONS, 52, 0x8F3B22ED, 26, std::string("LOADED_IMAGE::LoadOptions", 26)},
  };
  for (const event_case& c : cases) {
    renew_firmware();
    fake::tpm tpm(firmware);
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data.data()));
    ASSERT_EQ(EFI_SUCCESS, stub::extend_pcr_with_event(address, data.size(), c.index));

    ASSERT_EQ(1u, tpm.extends().size());
    const fake::tpm::extend& e = tpm.extends()[0];
    EXPECT_EQ(0u, e.flags);
    EXPECT_EQ(address, e.data_address);
    EXPECT_EQ(data, e.data);
    const std::vector<uint8_t>& event = e.event;
    ASSERT_EQ(c.event_bytes, event.size());
    EXPECT_EQ(c.event_bytes, word_at(event, 0));
    // The inner header counts itself: 4 bytes of size, 2 of version, 4 of PCR index and 4 of event
    // type make 14.
    EXPECT_EQ(14u, word_at(event, 4));
    EXPECT_EQ(1u, event[8] | event[9] << 8) << "HeaderVersion";
    EXPECT_EQ(9u, word_at(event, 10)) << "PCRIndex";
    EXPECT_EQ(6u, word_at(event, 14)) << "EventType";
    EXPECT_EQ(c.tag_id, word_at(event, 18));
    EXPECT_EQ(c.data_size, word_at(event, 22));
    EXPECT_EQ(c.text, std::string(event.begin() + 26, event.end()));

    const std::vector<fake::call> pools = firmware.calls_of(service::AllocatePool);
    ASSERT_EQ(1u, pools.size());
    EXPECT_EQ((std::vector<uint64_t>{EfiLoaderData, c.event_bytes}), pools[0].arguments);
    EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
    EXPECT_EQ("", firmware.output_ascii());
  }
}

// Bit 31 of the address is set, so a sign extension would show up as 0xFFFFFFFFF0001000.
TEST_F(Measurement, AddressesReachTheFirmwareZeroExtended) {
  fake::tpm tpm(firmware);
  ASSERT_EQ(EFI_SUCCESS, stub::extend_pcr_with_event(0xF0001000, 0, stub::MEASURE_INITRD));
  const std::vector<fake::call> calls = firmware.calls_of(service::HashLogExtendEvent);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ((std::vector<uint64_t>{0, 0xF0001000, 0}), calls[0].arguments);
}

// No fake::tpm is made here. The lookup must fail before any pool is taken, and quietly, as a
// machine without a TPM is no error.
TEST_F(Measurement, WithoutATpmNothingHappens) {
  EXPECT_EQ(EFI_UNSUPPORTED, stub::extend_pcr_with_event(0x1000, 16, stub::MEASURE_LOAD_OPTIONS));
  EXPECT_EQ(0u, firmware.call_count(service::AllocatePool));
  EXPECT_EQ("", firmware.output_ascii());
}

struct failure_case {
  service which;
  EFI_STATUS status;
  // A failed allocation must stop the call before the firmware sees an event, hence 0 for it.
  unsigned extends_tried;
};

TEST_F(Measurement, FailuresAreWarnedAboutAndReturned) {
  const failure_case cases[] = {
      {service::AllocatePool, EFI_OUT_OF_RESOURCES, 0},
      {service::HashLogExtendEvent, EFI_DEVICE_ERROR, 1},
  };
  for (const failure_case& c : cases) {
    renew_firmware();
    fake::tpm tpm(firmware);
    firmware.fail_call(c.which, 1, c.status);
    EXPECT_EQ(c.status, stub::extend_pcr_with_event(0x1000, 0, stub::MEASURE_LOAD_OPTIONS));
    EXPECT_EQ(c.extends_tried, firmware.call_count(service::HashLogExtendEvent));
    char expected[100];
    std::snprintf(expected, sizeof expected, "EFI stub: WARNING: Failed to measure data for event 1: 0x%x\r\n",
                  c.status);
    EXPECT_EQ(expected, firmware.output_ascii());
    EXPECT_TRUE(firmware.nothing_allocated()) << "the event never outlives the call";
  }
}

}  // namespace
