/*
 * Exercises the parser that turns comma-separated graphics options into the global
 * stub::graphics_request record. One table pairs each text with the record expected after it, and
 * two tests walk it, passing the text first whole and then cut at its commas. Each row starts from
 * a zeroed record, because the parser writes over what is already there. A last test checks the
 * prefix helper alone.
 */
#include <string>
#include <vector>

#include "graphics_request.h"
#include "stub_test.h"

namespace stub {

// Lives in namespace stub so that argument-dependent lookup finds it from inside EXPECT_EQ.
bool operator==(const graphics_request_record& a, const graphics_request_record& b) {
  return a.kind == b.kind && a.mode_or_width == b.mode_or_width && a.height == b.height &&
         a.pixel_format == b.pixel_format && a.depth == b.depth;
}

std::ostream& operator<<(std::ostream& out, const graphics_request_record& r) {
  // A uint8_t depth would be streamed as a character, so it is widened to print as a number.
  return out << "{kind " << static_cast<uint32_t>(r.kind) << ", " << r.mode_or_width << ", " << r.height << ", "
             << r.pixel_format << ", " << static_cast<unsigned>(r.depth) << "}";
}

}  // namespace stub

namespace {

using stub::graphics_request_kind;
using stub::graphics_request_record;

struct request_case {
  const char* text;
  graphics_request_record after;
};

// Serves both as the starting record and as the expected result of a rejected text; mode(0)
// differs from it in kind alone.
constexpr graphics_request_record unchanged{graphics_request_kind::none, 0, 0, 0, 0};

graphics_request_record mode(uint32_t number) { return {graphics_request_kind::mode, number, 0, 0, 0}; }
graphics_request_record resolution(uint32_t w, uint32_t h, int32_t format, uint8_t depth) {
  return {graphics_request_kind::resolution, w, h, format, depth};
}

// Numbers follow the C prefixes, so 010 is 8 and 08 is rejected for its non-octal digit. Oversized
// values wrap to the field: 4294967299 - 2^32 = 3 and 264 - 256 = 8. A later item overwrites only
// the fields it sets, so mode=2 after 1024x768-rgb keeps height 768 and format 0.
const request_case cases[] = {
    {"", unchanged},
    {"mode=", mode(0)},
    {"mode=,", mode(0)},
    {"mode=0x10", mode(16)},
    {"mode=010", mode(8)},
    {"mode=08", unchanged},
    {"mode=3x", unchanged},
    {"mode=4294967299", mode(3)},
    {"1024x768", resolution(1024, 768, -1, 0)},
    {"1024x768-bgr", resolution(1024, 768, 1, 0)},
    {"1024x768-rgb", resolution(1024, 768, 0, 0)},
    {"800x600-16", resolution(800, 600, -1, 16)},
    {"800x600-0", resolution(800, 600, -1, 0)},
    {"800x600-264", resolution(800, 600, -1, 8)},
    {"800x600-", unchanged},
    {"800x600-rgb16", unchanged},
    {"800x600-RGB", unchanged},
    {"1024x", unchanged},
    {"1024xabc", unchanged},
    {"x768", unchanged},
    {"1024X768", unchanged},
    {" 1024x768", unchanged},
    {"list,1024x768", resolution(1024, 768, -1, 0)},
    {"1024x768,list", {graphics_request_kind::list, 1024, 768, -1, 0}},
    {"auto,bogus", {graphics_request_kind::auto_, 0, 0, 0, 0}},
    {"autox", unchanged},
    {"listing", unchanged},
    {"auto,", {graphics_request_kind::auto_, 0, 0, 0, 0}},
    {",,auto", {graphics_request_kind::auto_, 0, 0, 0, 0}},
    {"AUTO", unchanged},
    {"1024x768-rgb,mode=2", {graphics_request_kind::mode, 2, 768, 0, 0}},
};

class GraphicsRequest : public stub_test {};

TEST_F(GraphicsRequest, EachTextFromAZeroRecord) {
  for (const request_case& c : cases) {
    stub::graphics_request = unchanged;
    stub::parse_graphics_request(c.text);
    EXPECT_EQ(c.after, stub::graphics_request) << '"' << c.text << '"';
  }
}

TEST_F(GraphicsRequest, ItemsSplitOverSeveralCallsGiveTheSame) {
  for (const request_case& c : cases) {
    stub::graphics_request = unchanged;
    const std::string text = c.text;
    size_t start = 0;
    // The piece after the last comma is left to the call below the loop, so ",,auto" makes three
    // calls, with "", "" and "auto".
    for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
      stub::parse_graphics_request(text.substr(start, comma - start).c_str());
    stub::parse_graphics_request(text.substr(start).c_str());
    EXPECT_EQ(c.after, stub::graphics_request) << '"' << c.text << '"';
  }
}

TEST(HasPrefix, CaseAndLength) {
  EXPECT_EQ(1, stub::has_prefix("mode=3", "mode="));
  EXPECT_EQ(0, stub::has_prefix("Mode=3", "mode="));
  EXPECT_EQ(0, stub::has_prefix("mod", "mode="));
  EXPECT_EQ(1, stub::has_prefix("anything", ""));
  EXPECT_EQ(1, stub::has_prefix("", ""));
}

}  // namespace
