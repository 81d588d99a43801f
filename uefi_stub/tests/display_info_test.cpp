/*
 * Checks the display record that the stub builds from a graphics mode for the kernel. One part
 * covers the record's life: display_info_alloc allocates, clears and installs it, and
 * display_info_free withdraws it before freeing it. The other part covers its content: colour
 * masks are turned into positions and widths, and describe_display_mode combines these with the
 * mode's sizes and framebuffer address. The last test fixes the bytes of the finished record,
 * because the kernel reads it by offset.
 */
#include <cstring>
#include <string>

#include "display_info.h"
#include "efi/guids.h"
#include "graphics_selection.h"
#include "stub_test.h"

namespace {

using fake::service;
using stub::display_info_record;

class DisplayInfo : public stub_test {};

TEST_F(DisplayInfo, AllocInstallsAZeroedReclaimRecordAndFreeWithdrawsItFirst) {
  display_info_record* record = stub::display_info_alloc();
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(record, firmware.table(DISPLAY_INFO_GUID));
  ASSERT_EQ(1u, firmware.outstanding_pool().size());
  EXPECT_EQ(64u, firmware.outstanding_pool()[0].size);
  EXPECT_EQ(EfiACPIReclaimMemory, firmware.outstanding_pool()[0].type);
  // Fresh pool memory is not zero, so the allocation has to clear the whole record; fields that
  // are never set would otherwise carry leftovers to the kernel.
  EXPECT_EQ(std::string(64, '\0'), std::string(reinterpret_cast<const char*>(record), 64));

  // The fake reports a record freed while installed as a problem.
  stub::display_info_free(record);
  EXPECT_EQ(nullptr, firmware.table(DISPLAY_INFO_GUID));
  EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();

  const size_t calls = firmware.calls().size();
  // Null is accepted and must not lead to a withdrawal, since that would remove a table the caller
  // never named.
  stub::display_info_free(nullptr);
  EXPECT_EQ(calls, firmware.calls().size());
  EXPECT_EQ("", firmware.output_ascii());
}

// When the install is refused, the block allocated just before must be freed again. The caller
// learns of the failure only from the null result, as nothing is printed.
TEST_F(DisplayInfo, AllocFailuresGiveNullSilentlyAndLeaveNothing) {
  for (const service which : {service::AllocatePool, service::InstallConfigurationTable}) {
    renew_firmware();
    firmware.fail_call(which, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(nullptr, stub::display_info_alloc()) << fake::service_name(which);
    EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
    EXPECT_EQ(nullptr, firmware.table(DISPLAY_INFO_GUID));
    EXPECT_EQ("", firmware.output_ascii());
  }
}

struct mask_case {
  uint32_t mask;
  uint8_t shift;
  uint8_t width;
};

// The shift is the index of the lowest set bit, and the width reaches from there to the highest
// set bit. For 0xF0F0 these are bits 4 and 15, so the width is 15 - 4 + 1 = 12 although only eight
// bits are set.
TEST_F(DisplayInfo, MaskPositionAndWidth) {
  const mask_case cases[] = {
      {0, 0, 0},           {1, 0, 1},           {0xF800, 11, 5},   {0x07E0, 5, 6},      {0x001F, 0, 5},
      {0xFF000000, 24, 8}, {0x80000000, 31, 1}, {0xFFFFFFFF, 0, 32},
      {0xF0F0, 4, 12},  // a gap counts into the width
  };
  for (const mask_case& c : cases) {
    // Both outputs start with a value that no case expects, so an empty mask must write its zeros
    // too.
    uint8_t shift = 0xEE, width = 0xEE;
    stub::mask_position_and_width(c.mask, &shift, &width);
    EXPECT_EQ(c.shift, shift) << std::hex << c.mask;
    EXPECT_EQ(c.width, width) << std::hex << c.mask;
  }
}

struct depth_case {
  EFI_GRAPHICS_PIXEL_FORMAT format;
  EFI_PIXEL_BITMASK masks;
  uint8_t depth;
};

// Only PixelBitMask looks at the masks; the other formats, unknown ones included, give 32. The
// depth is the span of the masks combined: 0xFF0000 with 0xFF reaches from bit 0 to bit 23 and
// gives 24.
TEST_F(DisplayInfo, ModeDepthSpansTheMasksTogether) {
  const depth_case cases[] = {
      {PixelRedGreenBlueReserved8BitPerColor, {}, 32},
      {PixelBlueGreenRedReserved8BitPerColor, {0xF800, 0x07E0, 0x001F, 0}, 32},
      {PixelBltOnly, {}, 32},
      {-1, {}, 32},
      {PixelBitMask, {0xF800, 0x07E0, 0x001F, 0}, 16},
      {PixelBitMask, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 32},
      {PixelBitMask, {}, 0},
      // A gap between the masks counts; the record's sum of widths would be 16.
      {PixelBitMask, {0xFF0000, 0, 0xFF, 0}, 24},
      // Overlapping masks count once; the sum of widths would be 16.
      {PixelBitMask, {0xFF, 0xFF, 0, 0}, 8},
  };
  for (const depth_case& c : cases)
    EXPECT_EQ(c.depth, stub::mode_bits_per_pixel(c.format, c.masks))
        << "format " << c.format << std::hex << " masks " << c.masks.RedMask << " " << c.masks.GreenMask << " "
        << c.masks.BlueMask << " " << c.masks.ReservedMask;
}

// Width comes before shift here, the reverse of mask_case, so red in 5-6-5 is written {5, 11}.
struct channel {
  uint8_t width;
  uint8_t shift;
  bool operator==(const channel&) const = default;
};

// A plain copy of the record's fields, so that a case can be compared in one step and printed
// whole when it differs.
struct described {
  uint16_t horizontal_pixels;
  uint16_t vertical_pixels;
  uint16_t bits_per_pixel;
  uint16_t bytes_per_line;
  uint32_t frame_bytes;
  channel red, green, blue, reserved;
  uint32_t frame_address_low;
  uint32_t frame_address_high;
  uint32_t frame_flags;
  bool operator==(const described&) const = default;
};

// GoogleTest uses this to print a mismatch. Channels appear as width@shift, and the casts keep the
// 8-bit values from being printed as characters.
std::ostream& operator<<(std::ostream& out, const described& d) {
  auto ch = [&](const channel& c) { out << " " << unsigned(c.width) << "@" << unsigned(c.shift); };
  out << d.horizontal_pixels << "x" << d.vertical_pixels << " bpp " << d.bits_per_pixel << " line "
      << d.bytes_per_line << " frame " << d.frame_bytes;
  ch(d.red), ch(d.green), ch(d.blue), ch(d.reserved);
  return out << std::hex << " at " << d.frame_address_high << ":" << d.frame_address_low << " flags " << d.frame_flags;
}

described fields_of(const display_info_record& r) {
  return {r.horizontal_pixels,
          r.vertical_pixels,
          r.bits_per_pixel,
          r.bytes_per_line,
          r.frame_bytes,
          {r.red_mask_width, r.red_mask_shift},
          {r.green_mask_width, r.green_mask_shift},
          {r.blue_mask_width, r.blue_mask_shift},
          {r.reserved_mask_width, r.reserved_mask_shift},
          r.frame_address_low,
          r.frame_address_high,
          r.frame_flags};
}

struct describe_case {
  const char* what;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
  uint64_t frame_buffer_base;
  described expected;
};

// The line length stands before the masks here, although the structure holds it last, so that
// formats without masks can leave them out.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info(uint32_t width, uint32_t height, EFI_GRAPHICS_PIXEL_FORMAT format,
                                          uint32_t pixels_per_line, EFI_PIXEL_BITMASK masks = {}) {
  return {0, width, height, format, masks, pixels_per_line};
}

constexpr channel r8{8, 0}, g8{8, 8}, b8{8, 16}, x8{8, 24};
constexpr channel bgr_red{8, 16}, bgr_blue{8, 0};

// A line is pixels per line times depth divided by 8, rounded down, and the frame is that times
// the height. Eleven pixels of 12 bits are 132 bits, so 16 bytes a line and 48 for three lines. A
// width of 70000 is first cut to 70000 - 65536 = 4464, giving lines of 17856 bytes. Bit 1 of the
// flags is set once the address needs its high half, which starts at exactly 4 GiB.
TEST_F(DisplayInfo, DescribesEachPixelFormatAndFramebufferPlace) {
  const describe_case cases[] = {
      {"RGB: 4 bytes a pixel, frame from the line length",
       info(1920, 1080, PixelRedGreenBlueReserved8BitPerColor, 1920),
       0x7c447000,
       {1920, 1080, 32, 7680, 7680 * 1080, r8, g8, b8, x8, 0x7c447000, 0, 1}},
      {"BGR with a padded line",
       info(800, 600, PixelBlueGreenRedReserved8BitPerColor, 832),
       0x7c447000,
       {800, 600, 32, 3328, 3328 * 600, bgr_red, g8, bgr_blue, x8, 0x7c447000, 0, 1}},
      {"any other format is described as BGR",
       info(640, 480, 7, 640),
       0x40000000,
       {640, 480, 32, 2560, 2560 * 480, bgr_red, g8, bgr_blue, x8, 0x40000000, 0, 1}},
      {"a bit mask of 5-6-5",
       info(1024, 768, PixelBitMask, 1024, {0xF800, 0x07E0, 0x001F, 0}),
       0x7c447000,
       {1024, 768, 16, 2048, 2048 * 768, {5, 11}, {6, 5}, {5, 0}, {0, 0}, 0x7c447000, 0, 1}},
      {"a mask with a gap: its width counts the gap; the line rounds down",
       info(11, 3, PixelBitMask, 11, {0xF0F0, 0, 0, 0}),
       0x7c447000,
       {11, 3, 12, 16, 48, {12, 4}, {0, 0}, {0, 0}, {0, 0}, 0x7c447000, 0, 1}},
      {"a framebuffer at exactly 4 GiB",
       info(640, 480, PixelBlueGreenRedReserved8BitPerColor, 640),
       0x100000000ull,
       {640, 480, 32, 2560, 2560 * 480, bgr_red, g8, bgr_blue, x8, 0, 1, 3}},
      {"a framebuffer above 4 GiB",
       info(640, 480, PixelBlueGreenRedReserved8BitPerColor, 640),
       0x8000000012345000ull,
       {640, 480, 32, 2560, 2560 * 480, bgr_red, g8, bgr_blue, x8, 0x12345000, 0x80000000, 3}},
      {"sizes are cut to 16 bits before the frame is computed",
       info(70000, 2, PixelRedGreenBlueReserved8BitPerColor, 70000),
       0x7c447000,
       {4464, 2, 32, 17856, 17856 * 2, r8, g8, b8, x8, 0x7c447000, 0, 1}},
  };
  for (const describe_case& c : cases) {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode_info = c.info;
    // The framebuffer size given last is 1, which matches no expected frame, so the frame size has
    // to come from the line length and height.
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{1, 0, &mode_info, sizeof mode_info, c.frame_buffer_base, 1};
    display_info_record record{};
    stub::describe_display_mode(&record, &mode);
    EXPECT_EQ(c.expected, fields_of(record)) << c.what;
    EXPECT_EQ(0x70, record.video_type) << c.what;
    EXPECT_EQ(1u, unsigned(record.page_count)) << c.what;
  }
}

TEST_F(DisplayInfo, RecordBytesAreTheKernelsFormat) {
  // The mode gives lines of 2048 bytes and a frame of 2048 * 768 = 0x180000. The address
  // 0x123456789A splits into 0x3456789A at offset 24 and 0x12 at offset 58, and the flags stand at
  // offset 54.
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode_info = info(1024, 768, PixelBitMask, 1024, {0xF800, 0x07E0, 0x001F, 0});
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{1, 0, &mode_info, sizeof mode_info, 0x123456789Aull, 0};
  display_info_record record{};
  stub::describe_display_mode(&record, &mode);
  // Every byte not named stays 0; frame_flags and frame_address_high are unaligned.
  const std::string expected = std::string(15, '\0') + bytes({0x70, 0, 0, 0x00, 0x04, 0x00, 0x03, 16, 0}) +
                               bytes({0x9A, 0x78, 0x56, 0x34, 0x00, 0x00, 0x18, 0x00}) + std::string(4, '\0') +
                               bytes({0x00, 0x08, 5, 11, 6, 5, 5, 0, 0, 0}) + std::string(4, '\0') +
                               bytes({1, 0, 0, 0, 3, 0, 0, 0, 0x12, 0, 0, 0, 0, 0});
  // Guards the hand-written bytes themselves: a miscounted run of zeros would shift the fields
  // after it.
  ASSERT_EQ(64u, expected.size());
  EXPECT_EQ(expected, std::string(reinterpret_cast<const char*>(&record), sizeof record));
}

}  // namespace
