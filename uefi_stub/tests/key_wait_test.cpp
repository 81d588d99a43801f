/*
 * Runs stub::await_keystroke against a fake firmware whose clock, key presses and recorded service
 * calls the tests can read back. Each test sets up a key, a timeout or a failure, waits, then
 * checks the status and the calls on record, which order() reduces to a plain sequence of
 * services. The common demand is that no event stays open, whichever way the wait ends.
 */
#include <optional>
#include <vector>

#include "key_wait.h"
#include "stub_test.h"

namespace {

using fake::service;

constexpr uint64_t second = 10 * 1000 * 1000;  // in the fake clock's 100 ns units

class KeyWait : public stub_test {
 protected:
  std::vector<service> order() const {
    std::vector<service> calls;
    for (const fake::call& c : firmware.calls()) calls.push_back(c.which);
    return calls;
  }
};

TEST_F(KeyWait, AKeyBeforeTheTimeoutIsRead) {
  firmware.press_key({0, u'q'}, 2 * second);
  EFI_INPUT_KEY key{};
  // The timeout is in microseconds: 10,000,000 is ten seconds, which must reach SetTimer as
  // 100,000,000 units of 100 ns.
  ASSERT_EQ(EFI_SUCCESS, stub::await_keystroke(10 * 1000 * 1000, &key));
  EXPECT_EQ(u'q', key.UnicodeChar);
  EXPECT_EQ(2 * second, firmware.clock());
  EXPECT_THAT(order(), ::testing::ElementsAre(service::CreateEvent, service::SetTimer, service::WaitForEvent,
                                              service::ReadKeyStroke, service::CloseEvent));

  const fake::call create = firmware.calls_of(service::CreateEvent)[0];
  EXPECT_EQ((std::vector<uint64_t>{EVT_TIMER, 0, 0, 0}), create.arguments) << "a timer, TPL 0, no notification";
  const fake::call timer = firmware.calls_of(service::SetTimer)[0];
  ASSERT_EQ(3u, timer.arguments.size());
  EXPECT_EQ(TimerRelative, timer.arguments[1]);
  EXPECT_EQ(100000000u, timer.arguments[2]) << "100 ns units";
  const fake::call wait = firmware.calls_of(service::WaitForEvent)[0];
  ASSERT_EQ(3u, wait.arguments.size());
  // WaitForEvent checks its events in array order, so with the key event ahead of the timer a key
  // still wins when both are signalled.
  EXPECT_EQ(2u, wait.arguments[0]);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(firmware.system_table()->ConIn->WaitForKey), wait.arguments[1])
      << "the key first";
  EXPECT_EQ(timer.arguments[0], wait.arguments[2]);
  EXPECT_EQ(timer.arguments[0], firmware.calls_of(service::CloseEvent)[0].arguments[0]);
  EXPECT_EQ(0u, firmware.open_events());
}

TEST_F(KeyWait, TheTimeoutEndsTheWait) {
  EFI_INPUT_KEY key{};
  EXPECT_EQ(EFI_TIMEOUT, stub::await_keystroke(10 * 1000 * 1000, &key));
  EXPECT_EQ(10 * second, firmware.clock());
  EXPECT_EQ(0u, firmware.call_count(service::ReadKeyStroke));
  EXPECT_EQ(0u, firmware.open_events());

  // A key that is already there wins over a timer that has run out too.
  firmware.press_key({0, u'x'});
  EXPECT_EQ(EFI_SUCCESS, stub::await_keystroke(0, &key));
  EXPECT_EQ(u'x', key.UnicodeChar);

  // The count is 64 bits wide.
  EXPECT_EQ(EFI_TIMEOUT, stub::await_keystroke(0xFFFFFFFF, &key));
  // 0xFFFFFFFF microseconds times ten is 42,949,672,950; a 32-bit product would wrap to
  // 4,294,967,286 and end the wait far too early.
  EXPECT_EQ(42949672950u, firmware.calls_of(service::SetTimer).back().arguments[2]);
}

// One way for the wait to fail: the service made to fail, if any, and the exact calls expected.
// Once CreateEvent has succeeded, CloseEvent must come last; if it fails, there is nothing to
// close.
struct wait_failure {
  const char* what;
  std::optional<service> failing;
  bool console_in;
  std::vector<service> calls;
};

TEST_F(KeyWait, FailuresCloseTheTimer) {
  const wait_failure cases[] = {
      {"no console input", std::nullopt, false, {}},
      {"no event", service::CreateEvent, true, {service::CreateEvent}},
      {"no timer", service::SetTimer, true, {service::CreateEvent, service::SetTimer, service::CloseEvent}},
      {"no wait",
       service::WaitForEvent,
       true,
       {service::CreateEvent, service::SetTimer, service::WaitForEvent, service::CloseEvent}},
      {"no key read",
       service::ReadKeyStroke,
       true,
       {service::CreateEvent, service::SetTimer, service::WaitForEvent, service::ReadKeyStroke, service::CloseEvent}},
  };
  for (const wait_failure& c : cases) {
    renew_firmware();
    // The key is queued in every case, so that the last one gets past the wait and as far as
    // ReadKeyStroke.
    firmware.press_key({0, u'q'});
    if (!c.console_in) firmware.system_table()->ConIn = nullptr;
    if (c.failing) firmware.fail_call(*c.failing, 1, EFI_DEVICE_ERROR);
    EFI_INPUT_KEY key{};
    EXPECT_EQ(c.console_in ? EFI_DEVICE_ERROR : EFI_UNSUPPORTED, stub::await_keystroke(1000, &key)) << c.what;
    EXPECT_EQ(c.calls, order()) << c.what;
    EXPECT_EQ(0u, firmware.open_events()) << c.what;
  }
}

}  // namespace
