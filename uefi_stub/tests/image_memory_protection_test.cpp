/*
 * Runs stub::protect_image_memory on a 16-page image against the fake firmware and compares three
 * things: the firmware calls made, the attributes each page ends with, and the console text. The
 * fake protocol joins the firmware only when a test builds a fake::memory_attributes, and its
 * pages must be mapped before the stub runs. One test leaves the protocol out, one walks a table
 * of starting attributes and injected failures, and one checks the exact ranges passed.
 */
#include <string>
#include <vector>

#include "efi/guids.h"
#include "fake_memory_attributes.h"
#include "image_memory_protection.h"
#include "stub_test.h"

namespace {

using fake::service;
using fake::operator==;

constexpr uint32_t image_base = 0x40100000;
constexpr uint32_t image_size = 0x10000;
constexpr uint32_t code_size = 0x6000;
constexpr uint64_t RO = EFI_MEMORY_RO;
constexpr uint64_t XP = EFI_MEMORY_XP;

class ImageMemoryProtection : public stub_test {};

TEST_F(ImageMemoryProtection, WithoutTheProtocolNothingHappens) {
  stub::protect_image_memory(image_base, image_size, code_size);
  ASSERT_EQ(1u, firmware.calls().size());
  EXPECT_EQ(service::LocateProtocol, firmware.calls()[0].which);
  EXPECT_TRUE(EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID == firmware.calls()[0].guid);
  EXPECT_EQ(0u, firmware.calls()[0].arguments[0]) << "no registration key";
  EXPECT_EQ("", firmware.output_ascii());
}

// One run of the stub. The attributes after the run are given separately for the code and data
// pages, so a case can show a half-finished change.
struct protection_case {
  const char* what;
  uint64_t attributes_before;  // of the whole image
  service failing;
  unsigned nth;  // 0: nothing fails
  EFI_STATUS injected;
  std::vector<service> calls;
  uint64_t code_after;
  uint64_t data_after;
  const char* output;
};

TEST_F(ImageMemoryProtection, CodeReadOnlyAndExecutableDataNonExecutable) {
  using S = service;
  // The code is made read-only first. Then the attributes read at the start decide the second
  // step: without XP the data gains it, with XP the code loses it. A failed step ends the sequence
  // and nothing is rolled back, so the last case leaves the code at RO and the data at 0.
  const protection_case cases[] = {
      {"executable image", 0, S::GetMemoryAttributes, 0, 0,
       {S::GetMemoryAttributes, S::SetMemoryAttributes, S::SetMemoryAttributes}, RO, XP, ""},
      {"non-executable image: the data keeps its attributes", XP, S::GetMemoryAttributes, 0, 0,
       {S::GetMemoryAttributes, S::SetMemoryAttributes, S::ClearMemoryAttributes}, RO, XP, ""},
      {"attributes cannot be read", 0, S::GetMemoryAttributes, 1, EFI_UNSUPPORTED, {S::GetMemoryAttributes}, 0, 0,
       "EFI stub: WARNING: Failed to retrieve memory attributes for image region: 0x80000003\r\n"},
      {"code stays writable", XP, S::SetMemoryAttributes, 1, EFI_DEVICE_ERROR,
       {S::GetMemoryAttributes, S::SetMemoryAttributes}, XP, XP,
       "EFI stub: WARNING: Failed to remap code region read-only\r\n"},
      {"code stays non-executable", XP, S::ClearMemoryAttributes, 1, EFI_DEVICE_ERROR,
       {S::GetMemoryAttributes, S::SetMemoryAttributes, S::ClearMemoryAttributes}, RO | XP, XP,
       "EFI stub: WARNING: Failed to remap code region executable\r\n"},
      {"data stays executable, the code keeps its change", 0, S::SetMemoryAttributes, 2, EFI_DEVICE_ERROR,
       {S::GetMemoryAttributes, S::SetMemoryAttributes, S::SetMemoryAttributes}, RO, 0,
       "EFI stub: WARNING: Failed to remap data region non-executable\r\n"},
  };
  for (const protection_case& c : cases) {
    renew_firmware();
    fake::memory_attributes protocol(firmware);
    protocol.map_pages(image_base, image_size >> EFI_PAGE_SHIFT, c.attributes_before);
    if (c.nth) firmware.fail_call(c.failing, c.nth, c.injected);

    stub::protect_image_memory(image_base, image_size, code_size);

    std::vector<service> calls;
    // The lookup and the console lines are dropped, leaving the order of the attribute calls
    // alone.
    for (const fake::call& call : firmware.calls())
      if (call.which != service::LocateProtocol && call.which != service::OutputString) calls.push_back(call.which);
    EXPECT_EQ(c.calls, calls) << c.what;
    // Code pages run from 0x40100000 to 0x40105000 and data pages from 0x40106000 to 0x4010F000.
    for (uint32_t page = image_base; page < image_base + image_size; page += EFI_PAGE_SIZE)
      EXPECT_EQ(page < image_base + code_size ? c.code_after : c.data_after, protocol.attributes_at(page))
          << c.what << std::hex << " page 0x" << page;
    EXPECT_EQ(c.output, firmware.output_ascii()) << c.what;
  }
}

TEST_F(ImageMemoryProtection, TheRegionsReachTheProtocolAsGiven) {
  fake::memory_attributes protocol(firmware);
  protocol.map_pages(image_base, image_size >> EFI_PAGE_SHIFT, 0);
  stub::protect_image_memory(image_base, image_size, code_size);
  const std::vector<fake::call> gets = firmware.calls_of(service::GetMemoryAttributes);
  ASSERT_EQ(1u, gets.size());
  EXPECT_EQ((std::vector<uint64_t>{image_base, image_size}), gets[0].arguments);
  const std::vector<fake::call> sets = firmware.calls_of(service::SetMemoryAttributes);
  ASSERT_EQ(2u, sets.size());
  EXPECT_EQ((std::vector<uint64_t>{image_base, code_size, RO}), sets[0].arguments);
  // The data range starts where the code ends: 0x40106000, 0xA000 bytes long.
  EXPECT_EQ((std::vector<uint64_t>{image_base + code_size, image_size - code_size, XP}), sets[1].arguments);
}

}  // namespace
