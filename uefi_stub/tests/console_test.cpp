/*
 * Checks how text reaches the firmware console. console_print_utf8 decodes UTF-8 into UTF-16
 * units, gathers them and hands them over in pieces through OutputString; log_printf sits above
 * it, compares a message's level mark with print_threshold, adds the prefix and formats the text.
 * The tests read the pieces back from the fake firmware, so they pin where the text is divided as
 * well as what it says. Recorded calls pile up within a test, which is why several tests note the
 * count before they print.
 */
#include <string>

#include "console.h"
#include "options.h"
#include "stub_test.h"

namespace {

using ::testing::ElementsAre;

class Console : public stub_test {};

TEST_F(Console, LineFeedGetsACarriageReturnInOneCall) {
  stub::console_print_utf8("A\nB");
  EXPECT_THAT(firmware.output_calls(), ElementsAre(u"A\r\nB"));
  // The carriage return is added without a look at what precedes the line feed, so text that
  // already has one ends up with two.
  stub::console_print_utf8("\r\n");
  EXPECT_EQ(u"\r\r\n", firmware.output_calls().back());
}

TEST_F(Console, EmptyTextMakesNoCall) {
  stub::console_print_utf8("");
  EXPECT_EQ(0u, firmware.call_count(fake::service::OutputString));
}

// The flush test comes after a character is stored: the 126th unit triggers it, so 300 units leave
// as 126, 126 and 48.
TEST_F(Console, FlushesAfterMoreThan125Units) {
  stub::console_print_utf8(std::string(300, 'x').c_str());
  ASSERT_EQ(3u, firmware.output_calls().size());
  EXPECT_EQ(126u, firmware.output_calls()[0].size());
  EXPECT_EQ(126u, firmware.output_calls()[1].size());
  EXPECT_EQ(48u, firmware.output_calls()[2].size());
  EXPECT_EQ(std::u16string(300, u'x'), firmware.output());

  // 125 units do not flush yet, and the line feed then adds two at once, which makes 127 the
  // longest piece.
  stub::console_print_utf8((std::string(125, 'y') + "\n").c_str());
  ASSERT_EQ(4u, firmware.output_calls().size());
  EXPECT_EQ(127u, firmware.output_calls()[3].size());
}

TEST_F(Console, AFailingConsoleDoesNotStopTheRest) {
  // The refused first piece counts as a call but is not recorded as output, hence three calls and
  // two outputs.
  firmware.fail_call(fake::service::OutputString, 1, EFI_DEVICE_ERROR);
  stub::console_print_utf8(std::string(300, 'x').c_str());
  EXPECT_EQ(3u, firmware.call_count(fake::service::OutputString));
  EXPECT_EQ(2u, firmware.output_calls().size());
}

struct utf8_case {
  std::string bytes;
  std::u16string units;
};

TEST_F(Console, Utf8DecodingAndRefusedBytes) {
  const utf8_case cases[] = {
      {bytes({0xC3, 0xA9}), {0x00E9}},
      {bytes({0xE2, 0x82, 0xAC}), {0x20AC}},
      {bytes({0xF0, 0x9F, 0x98, 0x80}), {0xD83D, 0xDE00}},
      {bytes({0xF4, 0x8F, 0xBF, 0xBF}), {0xDBFF, 0xDFFF}},
      // Overlong, surrogate, beyond U+10FFFF, stray and cut-off sequences:
      // every byte shows as the Latin-1 character of its value.
      {bytes({0xC0, 0x80}), {0x00C0, 0x0080}},
      {bytes({0xE0, 0x9F, 0xBF}), {0x00E0, 0x009F, 0x00BF}},
      {bytes({0xED, 0xA0, 0x80}), {0x00ED, 0x00A0, 0x0080}},
      {bytes({0xF4, 0x90, 0x80, 0x80}), {0x00F4, 0x0090, 0x0080, 0x0080}},
      {bytes({0x80}), {0x0080}},
      {bytes({0xFF}), {0x00FF}},
      {bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), {0x00F8, 0x0088, 0x0080, 0x0080, 0x0080}},
      {bytes({0xE2, 0x82}), {0x00E2, 0x0082}},
      {bytes({0xE2, 'a', 0xC3, 0xA9}), {0x00E2, 'a', 0x00E9}},
      {bytes({0x01, 'x'}), {0x0001, 'x'}},
  };
  for (const utf8_case& c : cases) {
    const size_t before = firmware.output_calls().size();
    stub::console_print_utf8(c.bytes.c_str());
    ASSERT_EQ(before + 1, firmware.output_calls().size());
    EXPECT_EQ(c.units, firmware.output_calls().back());
  }
}

// After 125 units the first emoji adds both its halves before the flush test, giving 127 units
// that end in the low half 0xDE00. The other two emoji make up the second call.
TEST_F(Console, SurrogatePairsNeverSplitAcrossCalls) {
  std::string text(125, 'x');
  for (int i = 0; i < 3; ++i) text += bytes({0xF0, 0x9F, 0x98, 0x80});
  stub::console_print_utf8(text.c_str());
  ASSERT_EQ(2u, firmware.output_calls().size());
  EXPECT_EQ(127u, firmware.output_calls()[0].size());
  EXPECT_EQ(0xDE00, firmware.output_calls()[0].back());
}

struct level_case {
  int32_t threshold;
  const char* format;
  bool shown;
  bool prefixed;
};

// A message is shown only when its level is below the threshold, so level 0 at threshold 0 stays
// hidden. The mark "c" prints without the prefix.
TEST_F(Console, LevelsAgainstTheThreshold) {
  const level_case cases[] = {
      {7, MSG_DEBUG "x\n", false, false},   {10, MSG_DEBUG "x\n", true, true},
      {7, MSG_INFO "x\n", true, true},      {4, MSG_INFO "x\n", false, false},
      {4, MSG_WARNING "x\n", false, false}, {7, MSG_WARNING "x\n", true, true},
      {4, MSG_ERROR "x\n", true, true},     {3, MSG_ERROR "x\n", false, false},
      {4, "x\n", true, false},              {-1, "x\n", false, false},
      {10, "\001" "0x\n", true, true},      {0, "\001" "0x\n", false, false},
      {7, "\001" "c" "x\n", true, false},   {4, "\001" "c" "x\n", true, false},
  };
  for (const level_case& c : cases) {
    stub::print_threshold = c.threshold;
    const size_t before = firmware.output_calls().size();
    const int32_t result = stub::log_printf(c.format);
    const std::vector<std::u16string> calls(firmware.output_calls().begin() + before, firmware.output_calls().end());
    if (!c.shown) {
      EXPECT_EQ(0, result) << c.threshold << " " << c.format + 1;
      EXPECT_THAT(calls, ::testing::IsEmpty()) << c.threshold << " " << c.format + 1;
    } else if (c.prefixed) {
      // The result counts the bytes of the formatted text, "x" and the line feed, and leaves out
      // the prefix and the added carriage return.
      EXPECT_EQ(2, result);
      EXPECT_THAT(calls, ElementsAre(u"EFI stub: ", u"x\r\n")) << c.threshold << " " << c.format + 1;
    } else {
      EXPECT_EQ(2, result);
      EXPECT_THAT(calls, ElementsAre(u"x\r\n")) << c.threshold << " " << c.format + 1;
    }
  }
}

TEST_F(Console, AnUnknownMarkIsPrintedWhole) {
  stub::print_threshold = 4;
  EXPECT_EQ(3, stub::log_printf("\001" "9x"));
  EXPECT_THAT(firmware.output_calls(), ElementsAre(u"\u0001" u"9x"));
}

TEST_F(Console, ThePrefixComesEvenForAnEmptyText) {
  EXPECT_EQ(0, stub::log_printf(MSG_INFO ""));
  EXPECT_THAT(firmware.output_calls(), ElementsAre(u"EFI stub: "));
}

TEST_F(Console, FormatsWithArguments) {
  EXPECT_EQ(30, stub::log_printf(MSG_ERROR "ERROR: Failed: 0x%lx %s\n", EFI_NOT_FOUND, "now"));
  EXPECT_EQ("EFI stub: ERROR: Failed: 0x8000000e now\r\n", firmware.output_ascii());
}

// The limit is on the formatted text without the prefix. At 256 bytes the first 255 are still
// printed, the truncation marker follows, and the result is -1 instead of a length.
TEST_F(Console, MessagesOf255BytesFitAndLongerOnesAreCut) {
  const std::string fits(255, 'a');
  EXPECT_EQ(255, stub::log_printf("%s", fits.c_str()));
  EXPECT_EQ(fits, firmware.output_ascii());

  const size_t before = firmware.output_ascii().size();
  EXPECT_EQ(-1, stub::log_printf(MSG_INFO "%s", (fits + "b").c_str()));
  EXPECT_EQ("EFI stub: " + fits + "[Message truncated]\r\n", firmware.output_ascii().substr(before));
}

}  // namespace
