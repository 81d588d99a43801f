#include <cstring>
#include <string>

#include "command_line.h"
#include "fake_tpm.h"
#include "measurement.h"
#include "stub_test.h"

namespace {

using fake::service;

// Copies the four bytes at offset 18, hence the minimum of 22; a shorter event gives 0. memcpy is
// used since that offset is not aligned for a uint32_t.
uint32_t tagged_event_id(const std::vector<uint8_t>& event) {
  uint32_t id = 0;
  if (event.size() >= 22) std::memcpy(&id, event.data() + 18, sizeof id);
  return id;
}

class CommandLine : public stub_test {
 protected:
  // The line made from the current load options; checks that the size out
  // counts the block, which is exactly that size, and that the line ends
  // inside it.
  std::string convert() {
    uint32_t size = 0;
    char* line = stub::load_options_to_cmdline(&firmware.loaded_image(), &size);
    EXPECT_NE(nullptr, line);
    if (!line) return {};
    std::string text(line);
    const std::vector<fake::pool_block> pool = firmware.outstanding_pool();
    EXPECT_EQ(1u, pool.size());
    if (!pool.empty()) {
      EXPECT_EQ(size, pool[0].size);
    }
    // strnlen returns size itself when there is no terminator inside the block. The terminator may
    // come before the last byte, so this is no test for equality with size - 1.
    EXPECT_LT(strnlen(line, size), size);
    last_size = size;
    firmware.system_table()->BootServices->FreePool(line);
    return text;
  }
  uint32_t last_size = 0;
};

// The empty line still takes a block of one byte, its terminator. The fake TPM is there so that no
// extends means nothing was measured, not that no TPM was found.
TEST_F(CommandLine, NoLoadOptions) {
  fake::tpm tpm(firmware);
  EXPECT_EQ("", convert());
  EXPECT_EQ(1u, last_size);
  EXPECT_THAT(tpm.extends(), ::testing::IsEmpty());
}

TEST_F(CommandLine, NullOptionsAreNotMeasuredWhateverTheirSize) {
  fake::tpm tpm(firmware);
  firmware.loaded_image().LoadOptions = nullptr;
  firmware.loaded_image().LoadOptionsSize = 8;
  EXPECT_EQ("", convert());
  EXPECT_THAT(tpm.extends(), ::testing::IsEmpty());
}

TEST_F(CommandLine, RawOptionsAreMeasuredOnce) {
  fake::tpm tpm(firmware);
  const uint8_t one_byte = 'q';
  firmware.set_load_options(&one_byte, 1);
  EXPECT_EQ("", convert()) << "no whole unit";
  ASSERT_EQ(1u, tpm.extends().size());
  // The same address shows that the firmware's own buffer is measured, not a converted copy.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(firmware.loaded_image().LoadOptions), tpm.extends()[0].data_address);
  EXPECT_EQ(1u, tpm.extends()[0].data_length);
  EXPECT_EQ(stub::measured_event_table[stub::MEASURE_LOAD_OPTIONS].tag_id, tagged_event_id(tpm.extends()[0].event));

  firmware.set_load_options(u"quiet\nnoinitrd" + std::u16string(600, u'x'));
  EXPECT_EQ("quiet", convert());
  ASSERT_EQ(2u, tpm.extends().size());
  // 14 units up to the end of "noinitrd", 600 of 'x' and the terminator make 615 units, so 1230
  // bytes, although the line stops after "quiet".
  EXPECT_EQ(2 * (14u + 600u + 1u), tpm.extends()[1].data_length) << "all of it, before anything is cut";
}

TEST_F(CommandLine, WithoutATpmTheLineIsMadeAllTheSame) {
  firmware.set_load_options(u"quiet");
  EXPECT_EQ("quiet", convert());
  EXPECT_EQ(1u, firmware.call_count(service::LocateProtocol)) << "the TPM was looked for";
}

struct line_case {
  std::u16string units;
  bool terminated;  // followed by a NUL unit inside LoadOptionsSize
  std::string line;
};

TEST_F(CommandLine, WhereTheLineEnds) {
  const std::u16string nul(1, u'\0');
  const line_case cases[] = {
      {u"quiet\nnoinitrd", true, "quiet"},
      {u"a b" + nul + u"c", false, "a b"},
      {u"efi=\"a\nb\"", true, "efi=\"a"},  // quotes do not protect a line feed
      {u"no terminator", false, "no terminator"},
      {u"\u00e9", true, "\xc3\xa9"},
      {u"\u20ac", true, "\xe2\x82\xac"},
      {u"x\u0800", true, "x\xe0\xa0\x80"},  // the first unit of three bytes
      {u"\U0001F600", true, "\xf0\x9f\x98\x80"},
      {std::u16string(1, 0xDC00), true, "\xef\xbf\xbd"},
      {std::u16string(1, 0xD800) + u"a", true, "\xef\xbf\xbd" "a"},
      // A high surrogate as the very last unit counts nothing and is dropped.
      {u"ab" + std::u16string(1, 0xD800), false, "ab"},
  };
  for (const line_case& c : cases) {
    const std::u16string units = c.terminated ? c.units + nul : c.units;
    firmware.set_load_options(units.data(), static_cast<uint32_t>(units.size() * 2));
    const std::string line = convert();
    EXPECT_EQ(c.line, line);
    EXPECT_EQ(c.line.size() + 1, last_size);
  }
  EXPECT_EQ(0u, firmware.output_calls().size());
}

// Three bytes hold one whole unit, 'a'; the first half of 'b' is left over.
TEST_F(CommandLine, AnOddLastByteIsIgnored) {
  const char16_t units[] = {u'a', u'b'};
  firmware.set_load_options(units, 3);
  EXPECT_EQ("a", convert());
}

struct cut_case {
  const char* what;
  std::u16string units;
  bool cut;
  uint32_t kept;  // the number the message gives
  std::string line;
};

// The longest line is 1023 bytes before its terminator. In the last case 500 + 1 + 521 = 1022
// bytes fit, but the 3-byte character brings the total to 1025, so the cut goes back to the blank
// at 500. With no usable blank, nothing is kept.
TEST_F(CommandLine, LongLinesAreCutAtTheirLastUnquotedBlank) {
  const std::u16string a600(600, u'a');
  const cut_case cases[] = {
      {"1023 bytes fit", std::u16string(1023, u'a'), false, 0, std::string(1023, 'a')},
      {"1024 bytes without a blank", std::u16string(1024, u'a'), true, 0, ""},
      {"a space", a600 + u" " + a600, true, 600, std::string(600, 'a')},
      {"a tab", a600 + u"\t" + a600, true, 600, std::string(600, 'a')},
      {"no-break space is no cutting point", a600 + u"\u00a0" + a600, true, 0, ""},
      {"blanks inside quotes", u"\"" + std::u16string(500, u'a') + u" " + std::u16string(600, u'a') + u"\"", true, 0,
       ""},
      {"the last blank before the limit", u"x y " + std::u16string(1100, u'z'), true, 3, "x y"},
      {"a 3-byte character from 1022 to 1025",
       std::u16string(500, u'a') + u" " + std::u16string(521, u'b') + u"\u20ac", true, 500, std::string(500, 'a')},
  };
  for (const cut_case& c : cases) {
    // A fresh firmware starts with empty output, so each case is compared with its own message
    // alone.
    renew_firmware();
    firmware.set_load_options(c.units);
    EXPECT_EQ(c.line, convert()) << c.what;
    const std::string message =
        "EFI stub: ERROR: Command line is too long: truncated to " + std::to_string(c.kept) + " bytes\r\n";
    EXPECT_EQ(c.cut ? message : "", firmware.output_ascii()) << c.what;
  }
}

TEST_F(CommandLine, ALoneHighSurrogateEndingAtTheCutIsNotConverted) {
  // 'a', a lone high surrogate (3 bytes as U+FFFD) and a blank: the cut keeps
  // 4 bytes, of which the conversion stops before the surrogate.
  firmware.set_load_options(u"a" + std::u16string(1, 0xD800) + u" " + std::u16string(1100, u'b'));
  EXPECT_EQ("a", convert());
  EXPECT_EQ(5u, last_size) << "the size counts the 4 bytes of the cut";
}

TEST_F(CommandLine, NoPoolGivesNullAndLeavesTheSize) {
  firmware.set_load_options(u"quiet");
  firmware.fail_call(service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  // 77 is a marker that a failed call must leave alone. The function is called directly because
  // convert() expects a line.
  uint32_t size = 77;
  EXPECT_EQ(nullptr, stub::load_options_to_cmdline(&firmware.loaded_image(), &size));
  EXPECT_EQ(77u, size);
  EXPECT_TRUE(firmware.nothing_allocated());
  EXPECT_EQ("", firmware.output_ascii());
}

}  // namespace
