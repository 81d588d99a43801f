/*
 * Puts query_secure_boot_state through a table of variable settings, one fresh firmware per row. A
 * row fixes the answer and also the exact sequence of GetVariable calls, the console text and the
 * absence of leftover allocations. The expected reads grow from SecureBoot alone to all three
 * variables, so a change in when the query stops shows up even if its answer stays the same.
 */
#include <optional>
#include <string>
#include <vector>

#include "efi/guids.h"
#include "secure_boot.h"
#include "stub_test.h"

namespace {

using fake::operator==;
using fake::service;

// A variable as the firmware is to hold it. The default attributes leave out
// EFI_VARIABLE_NON_VOLATILE, which makes it a volatile one; an empty optional in a row means that
// the variable does not exist.
struct stored {
  std::vector<uint8_t> data;
  uint32_t attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
};
// The same access as the default plus the stored bit. That bit alone turns the shim's 1 from
// "disabled" into a value that does not count.
constexpr uint32_t non_volatile = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                  EFI_VARIABLE_RUNTIME_ACCESS;

struct state_case {
  const char* what;
  std::optional<stored> secure_boot, setup_mode, shim_state;
  unsigned failing_read;  // the nth GetVariable fails; 0 for none
  stub::secure_boot_state expected;
  // The names in the order they must be asked for; one read too many fails the row just as a
  // missing one does.
  std::vector<std::u16string> reads;
  std::string message;
};

const std::u16string SB = u"SecureBoot", SM = u"SetupMode", MOK = u"MokSBStateRT";
const char enabled[] = "EFI stub: UEFI Secure Boot is enabled.\r\n";
const char unknown[] = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";

class SecureBoot : public stub_test {};

TEST_F(SecureBoot, StateFromTheThreeVariables) {
  using namespace stub;
  // The rows follow the order of the decision. A missing SecureBoot means disabled and an unusable
  // one unknown, both after a single read. A SetupMode of 1 settles it after two. Otherwise the
  // shim's variable is read, and only the row where it is readable, volatile and 1 ends in
  // disabled. In the row with SecureBoot 0 the shim state is set but must not be read.
  const std::vector<state_case> cases = {
      {"no SecureBoot variable", {}, {}, {}, 0, SECURE_BOOT_DISABLED, {SB}, ""},
      {"a SecureBoot of 2 bytes", stored{{1, 0}}, {}, {}, 0, SECURE_BOOT_UNKNOWN, {SB}, unknown},
      {"SecureBoot unreadable", stored{{1}}, {}, {}, 1, SECURE_BOOT_UNKNOWN, {SB}, unknown},
      {"SecureBoot 0: SetupMode still read", stored{{0}}, stored{{0}}, stored{{1}}, 0, SECURE_BOOT_DISABLED,
       {SB, SM}, ""},
      {"setup mode", stored{{1}}, stored{{1}}, {}, 0, SECURE_BOOT_DISABLED, {SB, SM}, ""},
      {"SetupMode 2 is no setup mode", stored{{1}}, stored{{2}}, {}, 0, SECURE_BOOT_ENABLED, {SB, SM, MOK}, enabled},
      {"a SetupMode of 2 bytes counts as 0", stored{{1}}, stored{{1, 1}}, {}, 0, SECURE_BOOT_ENABLED,
       {SB, SM, MOK}, enabled},
      {"any SecureBoot but 0 is on", stored{{2}}, stored{{0}}, {}, 0, SECURE_BOOT_ENABLED, {SB, SM, MOK}, enabled},
      {"no SetupMode, no shim", stored{{1}}, {}, {}, 0, SECURE_BOOT_ENABLED, {SB, SM, MOK}, enabled},
      {"the shim validates nothing", stored{{1}}, stored{{0}}, stored{{1}}, 0, SECURE_BOOT_DISABLED,
       {SB, SM, MOK}, ""},
      {"a stored shim state does not count", stored{{1}}, stored{{0}}, stored{{1}, non_volatile}, 0,
       SECURE_BOOT_ENABLED, {SB, SM, MOK}, enabled},
      {"a shim state of 2 does not count", stored{{1}}, stored{{0}}, stored{{2}}, 0, SECURE_BOOT_ENABLED,
       {SB, SM, MOK}, enabled},
      {"an unreadable shim state does not count", stored{{1}}, stored{{0}}, stored{{1}}, 3, SECURE_BOOT_ENABLED,
       {SB, SM, MOK}, enabled},
  };
  for (const state_case& c : cases) {
    // Drops the variables and the call count of the row before, so that failing_read counts from
    // this row's first read.
    renew_firmware();
    if (c.secure_boot) firmware.set_variable(SB, EFI_GLOBAL_VARIABLE, c.secure_boot->attributes, c.secure_boot->data);
    if (c.setup_mode) firmware.set_variable(SM, EFI_GLOBAL_VARIABLE, c.setup_mode->attributes, c.setup_mode->data);
    if (c.shim_state) firmware.set_variable(MOK, MOK_VARIABLE_GUID, c.shim_state->attributes, c.shim_state->data);
    // With all three variables read, 1 hits SecureBoot and 3 hits MokSBStateRT.
    if (c.failing_read) firmware.fail_call(service::GetVariable, c.failing_read, EFI_DEVICE_ERROR);

    EXPECT_EQ(c.expected, query_secure_boot_state()) << c.what;
    std::vector<std::u16string> reads;
    for (const fake::call& read : firmware.calls_of(service::GetVariable)) {
      reads.push_back(read.name);
      // The one argument is the buffer size, so a variable of 2 bytes cannot fit.
      EXPECT_EQ(std::vector<uint64_t>{1}, read.arguments) << c.what << ": a one-byte buffer";
      // The shim's variable has a vendor GUID of its own; asking for the right name under the
      // wrong GUID must fail here.
      EXPECT_TRUE(read.guid == (read.name == MOK ? MOK_VARIABLE_GUID : EFI_GLOBAL_VARIABLE)) << c.what;
    }
    EXPECT_EQ(c.reads, reads) << c.what;
    EXPECT_EQ(c.message, firmware.output_ascii()) << c.what;
    EXPECT_TRUE(firmware.nothing_allocated()) << c.what;
  }
}

}  // namespace
