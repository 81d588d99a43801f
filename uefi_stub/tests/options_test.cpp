/*
 * Checks the command-line parser from whole lines down to its two helpers, the argument splitter
 * and the list matcher. Parsing works on a pool copy and leaves its results in global option
 * variables, which the tests read directly or through a snapshot. These variables keep their
 * values from one parse to the next, and several tests rely on that by parsing more than one line.
 * Tables that need a fresh start renew the firmware for each row.
 */
#include <cstring>
#include <string>

#include "graphics_request.h"
#include "options.h"
#include "stub_test.h"

namespace {

using fake::service;

class Options : public stub_test {
 protected:
  // Parses line and checks that the parser left the line alone and gave its
  // working copy back.
  void apply(const std::string& line) {
    const std::string before = line;
    // A fatal assertion leaves only this helper, so the calling test still runs its own checks.
    ASSERT_EQ(EFI_SUCCESS, stub::apply_command_line_options(line.c_str()));
    EXPECT_EQ(before, line);
    EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
  }
};

TEST_F(Options, TheImageStartsWithTheseValues) {
  const option_state& s = initial_option_state();
  EXPECT_EQ(7, s.print_threshold);
  EXPECT_EQ(0, s.skip_initrd);
  EXPECT_EQ(0, s.keep_physical_mapping);
  EXPECT_EQ(0, s.pci_dma_shutdown);
  EXPECT_EQ(1, s.kaslr_disabled);
  EXPECT_EQ(0, s.nochunk_flag);
  EXPECT_EQ(0, s.reserved_efi_flag);
  EXPECT_EQ(stub::graphics_request_kind::none, s.graphics_request.kind);
}

struct option_case {
  const char* line;
  int32_t print_threshold;
  uint8_t skip_initrd;
  uint8_t keep_physical_mapping;
  uint8_t pci_dma_shutdown;
};

TEST_F(Options, LinesAndTheStateTheyLeave) {
  // Options act from left to right and the later one wins: "quiet efi=debug" ends at 10, the
  // reverse order at 4. A bare "--" ends parsing, but "--=x" is an ordinary argument. List items
  // match exactly, so the space in "debug, novamap" makes the second item unknown. The byte 0xA0
  // counts as white space.
  const option_case cases[] = {
      {"", 7, 0, 0, 0},
      {" \t\n\v\f\r\xa0 ", 7, 0, 0, 0},
      {"quiet", 4, 0, 0, 0},
      {"quiet=loud", 4, 0, 0, 0},
      {"QUIET", 7, 0, 0, 0},
      {"\"quiet\"", 4, 0, 0, 0},
      {"quiet efi=debug", 10, 0, 0, 0},
      {"efi=debug quiet", 4, 0, 0, 0},
      {"noinitrd", 7, 1, 0, 0},
      {"efi=disable_early_pci_dma,no_disable_early_pci_dma", 7, 0, 0, 0},
      {"efi=no_disable_early_pci_dma efi=disable_early_pci_dma", 7, 0, 0, 1},
      {"efi=novamap efi=debug", 10, 0, 1, 0},
      {"efi=\"debug, novamap\"", 10, 0, 0, 0},
      {"efi=debugx", 7, 0, 0, 0},
      {"efi", 7, 0, 0, 0},
      {"efi=DEBUG", 7, 0, 0, 0},
      {"-- quiet", 7, 0, 0, 0},
      {"noinitrd -- quiet efi=debug", 7, 1, 0, 0},
      {"--=x quiet", 4, 0, 0, 0},
      {"console=ttyAMA0 root=/dev/vda2 quiet", 4, 0, 0, 0},
      {"  quiet   noinitrd  ", 4, 1, 0, 0},
  };
  for (const option_case& c : cases) {
    renew_firmware();
    apply(c.line);
    const option_state s = current_option_state();
    EXPECT_EQ(c.print_threshold, s.print_threshold) << c.line;
    EXPECT_EQ(c.skip_initrd, s.skip_initrd) << c.line;
    EXPECT_EQ(c.keep_physical_mapping, s.keep_physical_mapping) << c.line;
    EXPECT_EQ(c.pci_dma_shutdown, s.pci_dma_shutdown) << c.line;
  }
}

// All four flags start at 1 to tell a stored 0 from an untouched flag. Only the first two are
// written for an empty list; the other two keep their 1.
TEST_F(Options, AnEmptyEfiValueStoresOnlyTheTwoFlags) {
  stub::nochunk_flag = 1;
  stub::reserved_efi_flag = 1;
  stub::keep_physical_mapping = 1;
  stub::pci_dma_shutdown = 1;
  apply("efi=");
  EXPECT_EQ(0, stub::nochunk_flag);
  EXPECT_EQ(0, stub::reserved_efi_flag);
  EXPECT_EQ(1, stub::keep_physical_mapping);
  EXPECT_EQ(1, stub::pci_dma_shutdown);
  EXPECT_EQ(7, stub::print_threshold);
  EXPECT_EQ(1, stub::reserved_flag_clear());

  apply("efi=nochunk,novamap");
  EXPECT_EQ(1, stub::nochunk_flag);
}

TEST_F(Options, NokaslrSetsItsFlag) {
  // The flag is already 1 in a fresh image, so it is cleared first; otherwise the test would prove
  // nothing. The value "=0" doesn't switch the option off.
  stub::kaslr_disabled = 0;
  apply("nokaslr=0");
  EXPECT_EQ(1, stub::kaslr_disabled);
}

TEST_F(Options, VideoValuesForTheFramebuffer) {
  // A bare driver name, another driver's name and a missing value all leave the request unset.
  apply("video=efifb");
  apply("video=vga:list");
  apply("video");
  EXPECT_EQ(stub::graphics_request_kind::none, stub::graphics_request.kind);
  apply("video=efifb:list");
  EXPECT_EQ(stub::graphics_request_kind::list, stub::graphics_request.kind);
  // The second option replaces the kind and the shared mode_or_width field but not the height, so
  // 768 remains from the first.
  apply("video=efifb:1024x768 video=efifb:mode=3");
  EXPECT_EQ(stub::graphics_request_kind::mode, stub::graphics_request.kind);
  EXPECT_EQ(3u, stub::graphics_request.mode_or_width);
  EXPECT_EQ(768u, stub::graphics_request.height);
}

// The copy holds 1023 bytes and a NUL. 1018 + 6 characters make 1024 and lose the final "t"; 1017
// + 6 make 1023 and fit.
TEST_F(Options, OnlyTheFirst1023BytesAreRead) {
  apply(std::string(1018, 'a') + " quiet");  // the copy keeps "quie"
  EXPECT_EQ(7, stub::print_threshold);
  EXPECT_EQ((std::vector<uint64_t>{EfiLoaderData, 1024}), firmware.calls_of(service::AllocatePool)[0].arguments);
  renew_firmware();
  apply(std::string(1017, 'a') + " quiet");
  EXPECT_EQ(4, stub::print_threshold);
}

// A null line succeeds without touching the firmware. If the copy can't be allocated, no option is
// applied and there is nothing to free.
TEST_F(Options, NullLineAndPoolFailure) {
  EXPECT_EQ(EFI_SUCCESS, stub::apply_command_line_options(nullptr));
  EXPECT_EQ(0u, firmware.calls().size());

  firmware.fail_call(service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, stub::apply_command_line_options("quiet"));
  EXPECT_EQ(7, stub::print_threshold);
  EXPECT_EQ(0u, firmware.call_count(service::FreePool));
}

struct split_case {
  const char* argument;
  const char* name;
  const char* value;  // null: no '=' split
  const char* rest;   // where the next argument starts
};

TEST(SplitOffArgument, NamesValuesAndQuotes) {
  // An "=" in first place belongs to the name, so "=x" doesn't split and "=a=b" splits at its
  // second one. A quote opening the argument or its value is dropped, while one further inside is
  // kept, yet still shields spaces. White space is judged by byte, so 0xA0 splits even within a
  // UTF-8 character.
  const split_case cases[] = {
      {"quiet", "quiet", nullptr, ""},
      {"quiet noinitrd", "quiet", nullptr, "noinitrd"},
      {"a=b=c", "a", "b=c", ""},
      {"=x", "=x", nullptr, ""},
      {"=a=b", "=a", "b", ""},
      {"a=", "a", "", ""},
      {"\"quiet\"", "quiet", nullptr, ""},
      {"\"quiet\"  next", "quiet", nullptr, "next"},
      {"efi=\"debug, novamap\" x", "efi", "debug, novamap", "x"},
      {"\"efi=debug, novamap\"", "efi", "debug, novamap", ""},
      {"a=\"b", "a", "b", ""},
      {"a\"b c\"d e", "a\"b c\"d", nullptr, "e"},
      {"a=b\" c", "a", "b\" c", ""},
      {"\"", "", nullptr, ""},
      {"x\xc3\xa0y", "x\xc3", nullptr, "y"},
  };
  for (const split_case& c : cases) {
    // The splitter ends the pieces with NULs in place, so it needs a writable copy.
    std::string text = c.argument;
    char* name = nullptr;
    // A non-null start value shows that the splitter itself stores null when there is no split.
    char* value = reinterpret_cast<char*>(1);
    char* rest = stub::split_off_argument(text.data(), &name, &value);
    EXPECT_STREQ(c.name, name) << c.argument;
    if (c.value)
      EXPECT_STREQ(c.value, value) << c.argument;
    else
      EXPECT_EQ(nullptr, value) << c.argument;
    EXPECT_STREQ(c.rest, rest) << c.argument;
  }
}

// Only commas separate items, and a match must cover the whole item: neither "debug2" nor "xdebug"
// counts, and a space after a comma is part of the item. Empty items are stepped over.
TEST(OptionListContains, WholeItemsOnly) {
  EXPECT_EQ(1, stub::option_list_contains("novamap,debug", "debug"));
  EXPECT_EQ(1, stub::option_list_contains("debug", "debug"));
  EXPECT_EQ(1, stub::option_list_contains("debug,novamap", "debug"));
  EXPECT_EQ(0, stub::option_list_contains("debug2", "debug"));
  EXPECT_EQ(0, stub::option_list_contains("xdebug", "debug"));
  EXPECT_EQ(0, stub::option_list_contains("", "debug"));
  EXPECT_EQ(0, stub::option_list_contains("debug, novamap", "novamap"));
  EXPECT_EQ(1, stub::option_list_contains(",,debug", "debug"));
}

}  // namespace
