/*
 * Runs the display selection against fake firmware and checks the status, the display record, the
 * console text and the firmware calls made. A test adds outputs with their modes, may inject a
 * failure or set stub::graphics_request, then usually calls select(), which passes a handle buffer
 * size matching the outputs added so far. GraphicsSelection holds that shared state, ModeChoice
 * runs tables of requests over it and ModeList supplies one output for the printed list. Tests
 * with several cases call renew() before each, so that outputs, call counts and the clock start
 * afresh.
 */
#include <optional>
#include <string>
#include <vector>

#include "display_info.h"
#include "efi/guids.h"
#include "graphics_request.h"
#include "graphics_selection.h"
#include "options.h"
#include "stub_test.h"

namespace {

using fake::operator==;
using fake::graphics_mode;
using fake::service;
using stub::graphics_request_kind;
using stub::graphics_request_record;

graphics_mode bgr(uint32_t w, uint32_t h) { return {w, h, PixelBlueGreenRedReserved8BitPerColor}; }
graphics_mode rgb(uint32_t w, uint32_t h) { return {w, h, PixelRedGreenBlueReserved8BitPerColor}; }
graphics_mode blt(uint32_t w, uint32_t h) { return {w, h, PixelBltOnly}; }
graphics_mode masked(uint32_t w, uint32_t h, EFI_PIXEL_BITMASK masks) { return {w, h, PixelBitMask, masks}; }
graphics_mode unqueryable(graphics_mode m) {
  m.query_fails = true;
  return m;
}
// The depth of a bit-mask mode is the number of bits in its masks: 5 + 6 + 5 = 16 here and 8 + 8 +
// 8 = 24 for the next one.
constexpr EFI_PIXEL_BITMASK mask_565 = {0xF800, 0x07E0, 0x001F, 0};
constexpr EFI_PIXEL_BITMASK mask_888 = {0xFF0000, 0x00FF00, 0x0000FF, 0};

graphics_request_record mode_request(uint32_t number) { return {graphics_request_kind::mode, number, 0, 0, 0}; }
// By default any format (-1) and any depth (0) will do.
graphics_request_record resolution(uint32_t w, uint32_t h, int32_t format = -1, uint8_t depth = 0) {
  return {graphics_request_kind::resolution, w, h, format, depth};
}
constexpr graphics_request_record auto_request = {graphics_request_kind::auto_, 0, 0, 0, 0};
constexpr graphics_request_record list_request = {graphics_request_kind::list, 0, 0, 0, 0};

constexpr uint64_t second = 10 * 1000 * 1000;  // in the fake clock's 100 ns units

class GraphicsSelection : public stub_test {
 protected:
  // Selection as the main sequence runs it, with a handle size that covers
  // every graphics output of the firmware.
  EFI_STATUS select() {
    // Cleared so that a zero video_type afterwards shows that nothing was described, even when
    // select() runs repeatedly.
    record = {};
    return stub::select_and_describe_display(&record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                             outputs * sizeof(EFI_HANDLE));
  }
  // Counts the output as well as adding it, since select() sizes the handle buffer from that
  // count; an output added straight to the firmware would leave the size too small.
  fake::graphics_output& add_output(std::vector<graphics_mode> modes, uint32_t current, bool console_out = true) {
    ++outputs;
    return firmware.add_graphics_output(std::move(modes), current, console_out);
  }
  // Both steps belong together: a count left over from the previous firmware would no longer match
  // the outputs.
  void renew() {
    renew_firmware();
    outputs = 0;
  }
  // The mode numbers of QueryMode and SetMode calls, in order.
  std::vector<uint64_t> mode_numbers(service which) const {
    std::vector<uint64_t> numbers;
    // Argument 0 is the protocol instance, so the mode number is argument 1.
    for (const fake::call& c : firmware.calls_of(which)) numbers.push_back(c.arguments[1]);
    return numbers;
  }

  stub::display_info_record record{};
  uint32_t outputs = 0;
};

struct output_setup {
  EFI_GRAPHICS_PIXEL_FORMAT current_format;
  bool console_out;
};

struct choice_case {
  const char* what;
  std::vector<output_setup> outputs;
  int chosen;  // index into outputs, or -1 for none
  // Which HandleProtocol call fails, counted from 1; 0 injects nothing.
  unsigned failing_handle_protocol = 0;
};

TEST_F(GraphicsSelection, ChoosesTheConsoleOutputElseTheFirstUsable) {
  constexpr EFI_GRAPHICS_PIXEL_FORMAT BGR = PixelBlueGreenRedReserved8BitPerColor;
  // The walk remembers the first usable output and goes on looking for a console one. In the row
  // with three outputs it keeps index 0 as a fallback, skips the Blt-only 1 and ends at 2, so the
  // expected width is 642. An output whose protocol lookup fails drops out even if it is the
  // console.
  const choice_case cases[] = {
      {"the second is the console", {{BGR, false}, {BGR, true}}, 1},
      {"neither is the console", {{BGR, false}, {BGR, false}}, 0},
      {"both are: the walk stops at the first", {{BGR, true}, {BGR, true}}, 0},
      {"a Blt-only console is never chosen", {{PixelBltOnly, true}, {BGR, false}}, 1},
      {"only a Blt-only output", {{PixelBltOnly, true}}, -1},
      {"a format above Blt-only neither", {{4, false}}, -1},
      {"a negative format counts as usable", {{-1, false}}, 0},
      {"a console after an unusable one", {{BGR, false}, {PixelBltOnly, true}, {PixelBitMask, true}}, 2},
      {"an output whose protocol cannot be had is passed over", {{BGR, true}, {BGR, false}}, 1, 1},
  };
  for (const choice_case& c : cases) {
    renew();
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      // The width tells the outputs apart in the record.
      graphics_mode m{static_cast<uint32_t>(640 + i), 480, c.outputs[i].current_format, mask_565};
      add_output({m}, 0, c.outputs[i].console_out);
    }
    if (c.failing_handle_protocol)
      firmware.fail_call(service::HandleProtocol, c.failing_handle_protocol, EFI_UNSUPPORTED);

    const EFI_STATUS status = select();
    if (c.chosen < 0) {
      EXPECT_EQ(EFI_NOT_FOUND, status) << c.what;
      EXPECT_EQ(0, record.video_type) << c.what;
    } else {
      EXPECT_EQ(EFI_SUCCESS, status) << c.what;
      EXPECT_EQ(640u + c.chosen, unsigned(record.horizontal_pixels)) << c.what;
    }
    EXPECT_TRUE(firmware.nothing_allocated()) << c.what << "\n" << firmware.allocation_report();
    EXPECT_EQ(0u, firmware.call_count(service::SetMode)) << c.what;
    EXPECT_EQ("", firmware.output_ascii()) << c.what;
  }
}

TEST_F(GraphicsSelection, WalkStopsAtTheConsoleOutput) {
  add_output({bgr(640, 480)}, 0, true);
  add_output({bgr(800, 600)}, 0, true);
  ASSERT_EQ(EFI_SUCCESS, select());
  const std::vector<fake::call> lookups = firmware.calls_of(service::HandleProtocol);
  // One lookup is for the graphics protocol and one for the console marker, both on the first
  // output; a third would show the walk going on past it.
  ASSERT_EQ(2u, lookups.size());
  EXPECT_TRUE(lookups[0].guid == EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
  EXPECT_TRUE(lookups[1].guid == EFI_CONSOLE_OUT_DEVICE_GUID);
}

struct list_failure {
  const char* what;
  service which;
  // EFI_SUCCESS means that nothing is injected and the failure comes from the size alone.
  EFI_STATUS injected;
  uint32_t handle_outputs;  // handles the caller's size covers
  EFI_STATUS expected;
};

TEST_F(GraphicsSelection, HandleListFailuresLeaveNothingAllocated) {
  const list_failure cases[] = {
      {"no pool for the handles", service::AllocatePool, EFI_OUT_OF_RESOURCES, 2, EFI_OUT_OF_RESOURCES},
      {"LocateHandle fails", service::LocateHandle, EFI_DEVICE_ERROR, 2, EFI_DEVICE_ERROR},
      {"more handles than the probe reported", service::LocateHandle, EFI_SUCCESS, 1, EFI_BUFFER_TOO_SMALL},
  };
  for (const list_failure& c : cases) {
    renew();
    add_output({bgr(640, 480)}, 0);
    add_output({bgr(800, 600)}, 0);
    if (c.injected != EFI_SUCCESS) firmware.fail_call(c.which, 1, c.injected);
    record = {};
    // Called directly instead of through select(), because the size comes from the case. In the
    // last row it covers one handle while the firmware has two, so the handles do not fit and the
    // buffer is reported as too small.
    EXPECT_EQ(c.expected, stub::select_and_describe_display(&record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                                            c.handle_outputs * sizeof(EFI_HANDLE)))
        << c.what;
    EXPECT_TRUE(firmware.nothing_allocated()) << c.what << "\n" << firmware.allocation_report();
    EXPECT_EQ(0u, firmware.call_count(service::HandleProtocol)) << c.what;
    EXPECT_EQ(0, record.video_type) << c.what;
    EXPECT_EQ("", firmware.output_ascii()) << c.what;
  }
}

struct mode_case {
  const char* what;
  graphics_request_record request;
  // Expected QueryMode calls, in order. The current mode is absent from them, since its
  // information is already at hand in the protocol.
  std::vector<uint64_t> queried;
  std::vector<uint64_t> set;
  unsigned described_width;  // of the mode in force afterwards
  std::string message;
  bool set_mode_fails = false;
};

class ModeChoice : public GraphicsSelection {
 protected:
  // Each case against a fresh firmware with one output of these modes.
  void run(const std::vector<graphics_mode>& modes, uint32_t current, const std::vector<mode_case>& cases) {
    for (const mode_case& c : cases) {
      renew();
      add_output(modes, current);
      if (c.set_mode_fails) firmware.fail_call(service::SetMode, 1, EFI_DEVICE_ERROR);
      stub::graphics_request = c.request;
      // A request that cannot be met is no failure for the caller: a message is printed and the
      // current mode is described.
      EXPECT_EQ(EFI_SUCCESS, select()) << c.what;
      EXPECT_EQ(c.queried, mode_numbers(service::QueryMode)) << c.what;
      EXPECT_EQ(c.set, mode_numbers(service::SetMode)) << c.what;
      EXPECT_EQ(c.described_width, unsigned(record.horizontal_pixels)) << c.what;
      EXPECT_EQ(c.message, firmware.output_ascii()) << c.what;
      EXPECT_TRUE(firmware.nothing_allocated()) << c.what << "\n" << firmware.allocation_report();
    }
  }
};

// The unknown kind carries the number 1, so taking it for a mode request would show up as width
// 1024.
TEST_F(ModeChoice, NoRequestKeepsTheCurrentMode) {
  run({bgr(640, 480), bgr(1024, 768)}, 0,
      {{"kind none", {}, {}, {}, 640, ""},
       {"an unknown kind", {static_cast<graphics_request_kind>(9), 1, 0, 0, 0}, {}, {}, 640, ""}});
}

TEST_F(ModeChoice, ModeNumber) {
  const std::string invalid = "EFI stub: ERROR: Requested mode is invalid\r\n";
  // With five modes, 5 is the first number out of range, and 0xFFFFFFFF would slip through a
  // signed comparison as -1. Both are turned down before any query. A number in range, other than
  // the current one, is queried first and reaches SetMode only if its information can be read and
  // its format is usable.
  run({bgr(640, 480), bgr(800, 600), rgb(1024, 768), blt(1280, 1024), unqueryable(bgr(1600, 1200))}, 1,
      {
          {"the current mode: no call, no message", mode_request(1), {}, {}, 800, ""},
          {"another usable mode", mode_request(2), {2}, {2}, 1024, ""},
          {"MaxMode", mode_request(5), {}, {}, 800, invalid},
          {"far beyond, unsigned", mode_request(0xFFFFFFFF), {}, {}, 800, invalid},
          {"no information", mode_request(4), {4}, {}, 800, "EFI stub: ERROR: Couldn't get mode information\r\n"},
          {"Blt only", mode_request(3), {3}, {}, 800, "EFI stub: ERROR: Invalid PixelFormat\r\n"},
          {"SetMode fails: the current mode is described",
           mode_request(0),
           {0},
           {0},
           800,
           "EFI stub: ERROR: Failed to set requested mode\r\n",
           true},
      });
}

TEST_F(ModeChoice, Resolution) {
  const std::string none = "EFI stub: ERROR: Couldn't find requested mode\r\n";
  // The current mode is tried first, without a query; the others follow in ascending order until
  // one matches. A failed search thus queries all but 2, and so does a match at 7.
  const std::vector<uint64_t> all_but_current = {0, 1, 3, 4, 5, 6, 7};
  // Modes 0, 2 and 3 are all 1024 wide, so the SetMode list, not the width, tells them apart. For
  // depth 24, mode 0 counts as 32 bits, 1 has the wrong size and 3 has 24 mask bits, so the search
  // queries 0, 1 and 3 and sets 3.
  run(
      {
          bgr(1024, 768),                      // 0
          bgr(640, 480),                       // 1
          rgb(1024, 768),                      // 2, current
          masked(1024, 768, mask_888),         // 3: depth 24
          blt(800, 600),                       // 4
          unqueryable(bgr(800, 600)),          // 5
          rgb(800, 600),                       // 6
          masked(1280, 1024, mask_565),        // 7: depth 16
      },
      2,
      {
          {"met by the current mode, though a lower one matches too", resolution(1024, 768), {}, {}, 1024, ""},
          {"depth 32 is met by the current RGB mode", resolution(1024, 768, -1, 32), {}, {}, 1024, ""},
          {"a format picks the lower BGR mode", resolution(1024, 768, 1), {0}, {0}, 1024, ""},
          {"depth 24: never an 8-bit-per-colour format", resolution(1024, 768, -1, 24), {0, 1, 3}, {3}, 1024, ""},
          {"Blt-only and unqueryable modes are passed over", resolution(800, 600), {0, 1, 3, 4, 5, 6}, {6}, 800,
           ""},
          {"a bit-mask depth", resolution(1280, 1024, -1, 16), all_but_current, {7}, 1280, ""},
          {"a format that no mode of that size has", resolution(1280, 1024, 0), all_but_current, {}, 1024, none},
          {"a size that no mode has", resolution(1600, 1200), all_but_current, {}, 1024, none},
          {"a depth no mode of that size has", resolution(640, 480, -1, 24), all_but_current, {}, 1024, none},
      });
}

// The largest area wins, then the greater depth, then the current mode, then the lowest number.
// Every other mode has to be queried, since a later one may be better.
TEST_F(ModeChoice, LargestMode) {
  run({bgr(800, 600), bgr(1024, 768), rgb(1024, 768)}, 0,
      {{"equal area and depth: the lower number", auto_request, {1, 2}, {1}, 1024, ""}});
  // 1920 x 1080 = 2073600 pixels at 16 bits beat 1280 x 1024 = 1310720 at 32.
  run({masked(1920, 1080, mask_565), bgr(1280, 1024)}, 1,
      {{"a larger area beats a larger depth", auto_request, {0}, {0}, 1920, ""}});
  // Mode 0 has the lower number, yet mode 1 stays, because a challenger must be strictly better
  // than the current mode.
  run({rgb(1024, 768), bgr(1024, 768)}, 1, {{"the current mode wins a full tie", auto_request, {0}, {}, 1024, ""}});
  run({masked(1024, 768, mask_565), masked(1024, 768, mask_888)}, 0,
      {{"equal area: the larger depth", auto_request, {1}, {1}, 1024, ""}});
  // Only modes 0 and 3 compete, and 800 x 600 = 480000 beats 640 x 480 = 307200 despite 16 bits
  // against 32.
  run({bgr(640, 480), blt(1920, 1080), unqueryable(bgr(1600, 1200)), masked(800, 600, mask_565)}, 0,
      {{"unusable and unqueryable modes do not count", auto_request, {1, 2, 3}, {3}, 800, ""}});
}

class ModeList : public GraphicsSelection {
 protected:
  void add_listed_output() {
    // Mode 5 has a format above Blt-only and mode 6 a negative one. Both are listed as xxx, but
    // only mode 5 is marked unusable, the same rule that decides among outputs.
    add_output(
        {
            bgr(640, 480),                                 // 0
            rgb(800, 600),                                 // 1, current
            masked(1024, 768, mask_565),                   // 2
            blt(1280, 1024),                               // 3
            unqueryable(bgr(1600, 1200)),                  // 4
            {1920, 1080, 7},                               // 5
            {320, 200, -1},                                // 6
            masked(100, 100, {}),                          // 7: depth 0
        },
        1);
  }
};

// Mode 4 has no line because its query fails, though the range in the heading still counts it.
// Mode 7 ends in a bare dash: empty masks give depth 0, and no number is printed for it.
const char listing[] =
    "Available graphics modes are 0-7\r\n"
    "  * = current mode\r\n"
    "  - = unusable mode\r\n"
    "Mode   0   : Resolution 640x480-bgr\r\n"
    "Mode   1 * : Resolution 800x600-rgb\r\n"
    "Mode   2   : Resolution 1024x768-16\r\n"
    "Mode   3  -: Resolution 1280x1024-blt\r\n"
    "Mode   5  -: Resolution 1920x1080-xxx\r\n"
    "Mode   6   : Resolution 320x200-xxx\r\n"
    "Mode   7   : Resolution 100x100-\r\n"
    "\r\n"
    "Press any key to continue (or wait 10 seconds)\r\n";

TEST_F(ModeList, ListsEveryQueryableModeEvenWhenQuietThenKeepsTheCurrentOne) {
  stub::apply_command_line_options("quiet");
  ASSERT_EQ(4, stub::print_threshold);
  add_listed_output();
  stub::graphics_request = list_request;
  ASSERT_EQ(EFI_SUCCESS, select());
  EXPECT_EQ(listing, firmware.output_ascii());
  // Unlike the choice of a mode, the list reads the current mode 1 through QueryMode too.
  EXPECT_EQ((std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}), mode_numbers(service::QueryMode));
  EXPECT_EQ(0u, firmware.call_count(service::SetMode));
  EXPECT_EQ(800u, unsigned(record.horizontal_pixels));
  // Nobody pressed a key: the wait ran its 10 seconds out, and no stall followed.
  EXPECT_EQ(10 * second, firmware.clock());
  EXPECT_EQ(0u, firmware.call_count(service::Stall));
  EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
}

struct wait_case {
  const char* what;
  bool key;
  bool console_in;
  // The service whose first call fails; with nullopt none does.
  std::optional<service> failing;
  uint64_t clock;
  bool stalled;
};

TEST_F(ModeList, KeyWaitOutcomes) {
  // A key or the timeout ends the wait without a message. Whatever prevents waiting or reading
  // leads to an error message and a fixed ten-second stall. When the key arrives but cannot be
  // read, both delays add up: 3 s + 10 s = 13 s, or 130000000 clock units.
  const wait_case cases[] = {
      {"a key after 3 seconds", true, true, std::nullopt, 3 * second, false},
      {"the timeout", false, true, std::nullopt, 10 * second, false},
      {"no console input", false, false, std::nullopt, 10 * second, true},
      {"no timer event", false, true, service::CreateEvent, 10 * second, true},
      {"the timer cannot be set", false, true, service::SetTimer, 10 * second, true},
      {"the wait fails", false, true, service::WaitForEvent, 10 * second, true},
      {"the key cannot be read", true, true, service::ReadKeyStroke, 3 * second + 10 * second, true},
  };
  for (const wait_case& c : cases) {
    renew();
    add_listed_output();
    stub::graphics_request = list_request;
    if (c.key) firmware.press_key({0, u'q'}, 3 * second);
    if (!c.console_in) firmware.system_table()->ConIn = nullptr;
    if (c.failing) firmware.fail_call(*c.failing, 1, EFI_DEVICE_ERROR);

    ASSERT_EQ(EFI_SUCCESS, select()) << c.what;
    const std::string error = c.stalled ? "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\r\n" : "";
    EXPECT_EQ(listing + error, firmware.output_ascii()) << c.what;
    EXPECT_EQ(c.clock, firmware.clock()) << c.what;
    const std::vector<fake::call> stalls = firmware.calls_of(service::Stall);
    ASSERT_EQ(c.stalled ? 1u : 0u, stalls.size()) << c.what;
    if (c.stalled) {
      // Stall counts microseconds, so 10000000 is ten seconds, which the clock shows as 100000000
      // units of 100 ns.
      EXPECT_EQ(std::vector<uint64_t>{10000000}, stalls[0].arguments) << c.what;
    }
    EXPECT_EQ(0u, firmware.call_count(service::SetMode)) << c.what;
    EXPECT_EQ(800u, unsigned(record.horizontal_pixels)) << c.what;
    EXPECT_TRUE(firmware.nothing_allocated()) << c.what << "\n" << firmware.allocation_report();
  }
}

TEST_F(GraphicsSelection, DescribesTheModeReadAfterTheSwitch) {
  fake::graphics_output& output = add_output({bgr(800, 600), masked(1024, 768, mask_565)}, 0);
  // Only bit 32 is set, so the low half of the address must read 0 and the high half 1.
  output.mode.FrameBufferBase = 0x100000000ull;
  stub::graphics_request = mode_request(1);
  ASSERT_EQ(EFI_SUCCESS, select());
  EXPECT_EQ(1u, output.mode.Mode);
  // The values must come from mode 1; mode 0 would give 800 x 600 at 32 bits. The masks hold 16
  // bits, so a line takes 1024 x 16 / 8 = 2048 bytes.
  EXPECT_EQ(1024u, unsigned(record.horizontal_pixels));
  EXPECT_EQ(768u, unsigned(record.vertical_pixels));
  EXPECT_EQ(16u, unsigned(record.bits_per_pixel));
  EXPECT_EQ(2048u, unsigned(record.bytes_per_line));
  EXPECT_EQ(0u, unsigned(record.frame_address_low));
  EXPECT_EQ(1u, unsigned(record.frame_address_high));
  EXPECT_EQ(3u, unsigned(record.frame_flags));
}

}  // namespace
