/*
 * Drives stub::load_option_files with load options that name files, and checks the status, the
 * address and size it stores, the bytes in the buffer, the console text and the firmware calls it
 * made. Tests build their volumes on the fake firmware, set the load options, call the loader and
 * then read the fake's call log and allocation accounting. Tests that run through a table renew
 * the firmware for every row before building the scene, because call counts, console output and
 * injected failures belong to one firmware. Plain names are looked up on the boot volume; the last
 * part adds names that convert to a device path and lead to a second volume.
 */
#include <cstring>
#include <string>
#include <vector>

#include "backed_memory.h"
#include "device_paths.h"
#include "efi/guids.h"
#include "fake_device_path_from_text.h"
#include "fake_file_system.h"
#include "file_loader.h"
#include "memory_map.h"
#include "stub_test.h"

namespace {

using fake::end_node;
using fake::file_path_node;
using fake::operator+;
using fake::service;
using fake::vendor_node;
using bytes_t = std::vector<uint8_t>;

// The vendor GUID in the device path of the second volume. A text mapped to a path that starts
// with this node leads there instead of to the boot volume.
constexpr EFI_GUID usb_stick = efi_guid("3d1b61d4-6a2c-4f36-9f39-0c1f6b8b5e01");

// Seed 1 gives 1, 8, 15 and so on, modulo 256. Files in one test get different seeds, so swapped
// or overwritten contents show up in a comparison.
bytes_t pattern(size_t size, uint8_t seed) {
  bytes_t bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// RAM behind the pages the loader allocates, and the volume it was loaded from.
struct boot_scene {
  // Must be built after the firmware it is to work on, so the loops call renew_firmware first.
  // Setting DeviceHandle is what makes the boot volume the one where plain names are opened.
  explicit boot_scene(fake::firmware& fw) : memory(fw, 4u << 20), boot_volume(fw) {
    fw.loaded_image().DeviceHandle = boot_volume.handle();
  }
  fake::backed_memory memory;
  fake::volume boot_volume;
};

// What one call gave back: the status, and the two out values, which mean something only in the
// light of that status.
struct load_result {
  EFI_STATUS status;
  uint32_t address;
  uint32_t size;
};

// Stored in the out values before a call. It tells a loader that left them alone from one that
// wrote zero, and the tests expect both: zeroes with EFI_NOT_READY, no write at all on a failure.
constexpr uint32_t untouched = 0x5A5A5A5A;
// The highest 32-bit address, so as a limit it excludes no address the loader can return.
constexpr uint32_t anywhere = 0xFFFFFFFF;

class FileLoader : public stub_test {
 protected:
  // Works on the load options already set in the firmware. The out values start as untouched, so a
  // test can see whether the loader wrote them.
  load_result load(uint32_t soft_limit = anywhere, uint32_t hard_limit = anywhere) {
    load_result r{0, untouched, untouched};
    r.status = stub::load_option_files(&firmware.loaded_image(), stub::initrd_option_word, stub::initrd_option_bytes,
                                       soft_limit, hard_limit, &r.address, &r.size);
    return r;
  }
  load_result load(const std::u16string& options) {
    firmware.set_load_options(options);
    return load();
  }
  // Reads the buffer through its address, so it must be called after a success and before
  // release_pages gives the pages back.
  static bytes_t loaded(const load_result& r) {
    const auto* start = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(r.address));
    return bytes_t(start, start + r.size);
  }
  // The names as they reached Open, in call order. An Open that failed is listed too, which the
  // test of the empty name relies on.
  std::vector<std::u16string> opened_names() const {
    std::vector<std::u16string> names;
    for (const fake::call& c : firmware.calls_of(service::Open)) names.push_back(c.name);
    return names;
  }
  // Only the files buffer may be left, and only after a success.
  void expect_only_files_buffer(const load_result& r) {
    EXPECT_THAT(firmware.outstanding_pool(), ::testing::IsEmpty());
    const std::vector<fake::page_allocation> pages = firmware.outstanding_pages();
    // Guards pages[0] below. A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(1u, pages.size()) << firmware.allocation_report();
    EXPECT_EQ(r.address, pages[0].start);
    // The size rounded up to whole pages: 5100 bytes must occupy 2 pages, so a buffer grown too
    // far fails here as well.
    EXPECT_EQ((r.size + 0xFFFu) >> 12, pages[0].pages);
    EXPECT_EQ(EfiLoaderData, pages[0].type);
  }
};

TEST_F(FileLoader, NullOutPointersAreRefusedBeforeAnythingElse) {
  boot_scene scene(firmware);
  // The options do name a file, so the refusal can come only from the null pointer.
  firmware.set_load_options(u"initrd=a");
  uint32_t value = 0;
  EXPECT_EQ(EFI_INVALID_PARAMETER, stub::load_option_files(&firmware.loaded_image(), stub::initrd_option_word, 14,
                                                           anywhere, anywhere, nullptr, &value));
  EXPECT_EQ(EFI_INVALID_PARAMETER, stub::load_option_files(&firmware.loaded_image(), stub::initrd_option_word, 14,
                                                           anywhere, anywhere, &value, nullptr));
  // Both calls must return before any firmware service is used.
  EXPECT_THAT(firmware.calls(), ::testing::IsEmpty());
}

// A row whose options hold no name to load.
struct nothing_case {
  const char* what;
  std::u16string units;  // the whole load options, no terminator added
};

TEST_F(FileLoader, NothingNamedIsNotReadyWithZeroes) {
  // The word as the very last units counts as nothing named. With a space after it, as in "initrd=
  // quiet", it gives an empty name that goes to Open; AnEmptyNameStillGoesToOpen covers that side.
  const nothing_case cases[] = {
      {"no options", u""},
      {"no word", u"quiet dtb=x.dtb"},
      {"the word as the last units", u"quiet initrd="},
      {"a different case", u"INITRD=a"},
  };
  for (const nothing_case& c : cases) {
    renew_firmware();
    boot_scene scene(firmware);
    // The file exists, so a search that ignored case would load it and fail the last row.
    scene.boot_volume.add_file(u"a", {1});
    // The size is in bytes, two for each unit: "quiet initrd=" is 13 units and 26 bytes.
    firmware.set_load_options(c.units.data(), static_cast<uint32_t>(c.units.size() * 2));
    const load_result r = load();
    EXPECT_EQ(EFI_NOT_READY, r.status) << c.what;
    // Unlike a failure, this outcome does write the out values, as address 0 and size 0.
    EXPECT_EQ(0u, r.address) << c.what;
    EXPECT_EQ(0u, r.size) << c.what;
    EXPECT_THAT(firmware.calls(), ::testing::IsEmpty()) << c.what;
  }

  // Null options hold no text, whatever their size says.
  renew_firmware();
  boot_scene scene(firmware);
  firmware.loaded_image().LoadOptions = nullptr;
  firmware.loaded_image().LoadOptionsSize = 40;
  EXPECT_EQ(EFI_NOT_READY, load().status);
}

TEST_F(FileLoader, FilesLieBackToBackInOneBuffer) {
  boot_scene scene(firmware);
  const bytes_t a = pattern(100, 1);
  const bytes_t b = pattern(5000, 2);
  scene.boot_volume.add_file(u"a", a);
  scene.boot_volume.add_file(u"b", b);
  // The word is found at the end of a longer word too.
  const load_result r = load(u"quiet initrd=a xinitrd=b");
  ASSERT_EQ(EFI_SUCCESS, r.status);
  // 100 + 5000 bytes: the second file starts right at byte 100, with no padding to a page or word
  // boundary.
  EXPECT_EQ(5100u, r.size);
  bytes_t both = a;
  both.insert(both.end(), b.begin(), b.end());
  EXPECT_EQ(both, loaded(r));
  EXPECT_THAT(opened_names(), ::testing::ElementsAre(u"a", u"b"));
  expect_only_files_buffer(r);
  EXPECT_EQ(0u, scene.boot_volume.open_handles());
  // The volume is opened anew for each file.
  EXPECT_EQ(2u, firmware.call_count(service::OpenVolume));
  EXPECT_EQ("", firmware.output_ascii());
}

// Options, and the names that Open must be given for them, in order.
struct name_case {
  const char* what;
  std::u16string options;
  std::vector<std::u16string> opened;
};

TEST_F(FileLoader, WhatANameIs) {
  const std::u16string a255(255, u'a');
  // In the last row the name takes 255 units and the search resumes directly behind them, so the
  // second "initrd=" is found although no space precedes it.
  const name_case cases[] = {
      {"leading slashes skipped, the rest turned into backslashes", u"initrd=//\\a/b", {u"a\\b"}},
      {"a carriage return belongs to the name", u"initrd=c\r\ninitrd=d", {u"c\r", u"d"}},
      {"a tab too", u"initrd=c\td", {u"c\td"}},
      {"a NUL ends it", std::u16string(u"initrd=d") + u'\0' + u"x", {u"d"}},
      // The search goes on past a NUL and a line feed: they end a name, never the search.
      {"and the search goes on", std::u16string(u"x") + u'\0' + u"initrd=d\ninitrd=c\r", {u"d", u"c\r"}},
      {"255 units at most; the next search starts after them", u"initrd=" + a255 + u"initrd=d", {a255, u"d"}},
  };
  for (const name_case& c : cases) {
    renew_firmware();
    boot_scene scene(firmware);
    // The files exist under the expected names alone, so a name cut or converted differently is
    // not found and the load fails.
    for (const std::u16string& name : c.opened) scene.boot_volume.add_file(name, pattern(10, 3));
    const load_result r = load(c.options);
    EXPECT_EQ(EFI_SUCCESS, r.status) << c.what;
    EXPECT_EQ(10u * c.opened.size(), r.size) << c.what;
    EXPECT_EQ(c.opened, opened_names()) << c.what;
  }
}

TEST_F(FileLoader, AnEmptyNameStillGoesToOpen) {
  boot_scene scene(firmware);
  // The space ends the name at once. The loader does not skip it but tries to open "", and the
  // error text ends right after the colon and its space.
  const load_result r = load(u"initrd= quiet");
  EXPECT_EQ(EFI_NOT_FOUND, r.status);
  EXPECT_THAT(opened_names(), ::testing::ElementsAre(u""));
  EXPECT_EQ("EFI stub: ERROR: Failed to open file: \r\n", firmware.output_ascii());
  EXPECT_EQ(untouched, r.address);
  EXPECT_EQ(untouched, r.size);
}

TEST_F(FileLoader, EmptyFilesAllocateNothing) {
  boot_scene scene(firmware);
  scene.boot_volume.add_file(u"empty", {});
  scene.boot_volume.add_file(u"b", pattern(10, 4));
  // Two files are opened but their total is 0 bytes, which is reported like options that name
  // nothing: EFI_NOT_READY with zeroes.
  load_result r = load(u"initrd=empty initrd=empty");
  EXPECT_EQ(EFI_NOT_READY, r.status);
  EXPECT_EQ(0u, r.address);
  EXPECT_EQ(0u, r.size);
  EXPECT_EQ(0u, firmware.call_count(service::AllocatePages));
  EXPECT_EQ(0u, firmware.call_count(service::Read));
  EXPECT_TRUE(firmware.nothing_allocated());

  r = load(u"initrd=empty initrd=b");
  ASSERT_EQ(EFI_SUCCESS, r.status);
  EXPECT_EQ(pattern(10, 4), loaded(r));
  // The count covers both loads on this firmware. The first made no allocation, so the single one
  // belongs to b.
  EXPECT_EQ(1u, firmware.call_count(service::AllocatePages));
  // release_pages takes the size first and the address second, the reverse of their order in
  // load_result.
  stub::release_pages(r.size, r.address);
}

TEST_F(FileLoader, TheBufferGrowsOnlyByWholePages) {
  boot_scene scene(firmware);
  const bytes_t a = pattern(3000, 5);
  const bytes_t b = pattern(3000, 6);
  const bytes_t c = pattern(2000, 7);
  scene.boot_volume.add_file(u"a", a);
  scene.boot_volume.add_file(u"b", b);
  scene.boot_volume.add_file(u"c", c);
  // The running totals are 3000, 6000 and 8000 bytes, which need 1, 2 and 2 pages; 8000 still fits
  // into the 8192 bytes of two pages.
  const load_result r = load(u"initrd=a initrd=b initrd=c");
  ASSERT_EQ(EFI_SUCCESS, r.status);
  EXPECT_EQ(a + b + c, loaded(r));

  // One page for a; two for a and b, with a copied over and its page given
  // back; c fits into the spare room of the second page.
  const std::vector<fake::call> allocations = firmware.calls_of(service::AllocatePages);
  ASSERT_EQ(2u, allocations.size());
  // The arguments are the allocation type, the memory type, the page count and the highest address
  // allowed; index 2 below is therefore the page count.
  EXPECT_EQ((std::vector<uint64_t>{AllocateMaxAddress, EfiLoaderData, 1, anywhere}), allocations[0].arguments);
  EXPECT_EQ(2u, allocations[1].arguments[2]);
  const std::vector<fake::call> frees = firmware.calls_of(service::FreePages);
  ASSERT_EQ(1u, frees.size());
  EXPECT_EQ(1u, frees[0].arguments[1]);
  expect_only_files_buffer(r);
}

TEST_F(FileLoader, ReadIsAskedForTheRestUntilTheFileIsIn) {
  boot_scene scene(firmware);
  scene.boot_volume.add_file(u"a", pattern(2500, 8)).read_limit = 1000;
  const load_result r = load(u"initrd=a");
  ASSERT_EQ(EFI_SUCCESS, r.status);
  EXPECT_EQ(pattern(2500, 8), loaded(r));
  std::vector<uint64_t> asked;
  for (const fake::call& c : firmware.calls_of(service::Read)) asked.push_back(c.arguments[0]);
  // With 1000 bytes given at a time, the requests shrink from 2500 to 1500 to 500. There is no
  // further Read to find the end, since the size is already known.
  EXPECT_THAT(asked, ::testing::ElementsAre(2500, 1500, 500));
  EXPECT_EQ(592u, firmware.calls_of(service::GetInfo)[0].arguments[0]);
  stub::release_pages(r.size, r.address);
}

// One placement of the two limits, and the limit that each AllocatePages call must have been
// given.
struct limits_case {
  const char* what;
  uint32_t soft_pages;    // pages of the map below the soft limit
  bool soft_below_hard;   // else the soft limit lies above the hard one
  EFI_STATUS first_attempt;  // injected into the first AllocatePages, or 0
  EFI_STATUS status;
  std::vector<unsigned> limits;  // 0: soft, 1: hard, for each AllocatePages
};

TEST_F(FileLoader, TheSoftLimitIsPreferredAndTheHardOneAllowed) {
  // Lack of room below the soft limit leads to a second attempt with the hard one, but the
  // injected EFI_NOT_FOUND ends the load after one call. A soft limit above the hard one is never
  // tried.
  const limits_case cases[] = {
      {"room below the soft limit", 4, true, 0, EFI_SUCCESS, {0}},
      {"none below it: the hard limit", 1, true, 0, EFI_SUCCESS, {0, 1}},
      {"another failure below the soft limit stands", 4, true, EFI_NOT_FOUND, EFI_NOT_FOUND, {0}},
      {"a soft limit that is not below the hard one", 1, false, 0, EFI_SUCCESS, {1}},
  };
  for (const limits_case& c : cases) {
    renew_firmware();
    boot_scene scene(firmware);
    scene.boot_volume.add_file(u"a", pattern(0x2800, 9));  // 3 pages
    if (c.first_attempt) firmware.fail_call(service::AllocatePages, 1, c.first_attempt);
    const uint32_t hard = scene.memory.end() - 1;
    // Limits name the last usable byte. With 4 pages the soft limit is start + 0x3FFF and the
    // 3-page file fits; with 1 page it is start + 0xFFF and cannot hold it.
    const uint32_t soft = c.soft_below_hard ? scene.memory.start() + c.soft_pages * 0x1000 - 1 : anywhere;
    firmware.set_load_options(u"initrd=a");
    const load_result r = load(soft, hard);
    EXPECT_EQ(c.status, r.status) << c.what;
    // Translates the address limit of each call into the table's 0 and 1; a 2 stands for a limit
    // that is neither, and matches no row.
    std::vector<unsigned> limits;
    for (const fake::call& call : firmware.calls_of(service::AllocatePages))
      limits.push_back(call.arguments[3] == hard ? 1 : call.arguments[3] == soft ? 0 : 2);
    EXPECT_EQ(c.limits, limits) << c.what;
    if (r.status == EFI_SUCCESS) {
      // The last byte of the three pages, not just the address, must lie within the limit that
      // succeeded.
      EXPECT_LE(r.address + 0x3000 - 1, c.limits.back() == 0 ? soft : hard) << c.what;
      stub::release_pages(r.size, r.address);
    } else {
      EXPECT_EQ("EFI stub: ERROR: Failed to allocate memory for files\r\n", firmware.output_ascii()) << c.what;
    }
    EXPECT_TRUE(firmware.nothing_allocated()) << c.what;
  }
}

// A failure put into the nth call of one service, counted over both files, with the status and
// console text it must lead to.
struct failure_case {
  const char* what;
  service which;
  unsigned nth;
  EFI_STATUS injected;
  EFI_STATUS status;
  const char* message;
};

TEST_F(FileLoader, AFailureOnTheSecondFileReleasesTheFirst) {
  const char* const read_failed = "EFI stub: ERROR: Failed to read file\r\n";
  // File a takes one call of each service, so call 2 belongs to b. For AllocatePages that is the
  // larger buffer for 6000 bytes, requested while a's page is still held.
  const failure_case cases[] = {
      {"Open", service::Open, 2, EFI_NOT_FOUND, EFI_NOT_FOUND, "EFI stub: ERROR: Failed to open file: b\r\n"},
      {"GetInfo", service::GetInfo, 2, EFI_BUFFER_TOO_SMALL, EFI_BUFFER_TOO_SMALL,
       "EFI stub: ERROR: Failed to get file info\r\n"},
      {"AllocatePages", service::AllocatePages, 2, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
      {"Read", service::Read, 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, read_failed},
      {"a later Read", service::Read, 3, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, read_failed},
      {"OpenVolume", service::OpenVolume, 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
       "EFI stub: ERROR: Failed to open volume\r\n"},
      {"HandleProtocol", service::HandleProtocol, 2, EFI_UNSUPPORTED, EFI_UNSUPPORTED,
       "EFI stub: ERROR: Failed to handle fs_proto\r\n"},
  };
  for (const failure_case& c : cases) {
    renew_firmware();
    boot_scene scene(firmware);
    scene.boot_volume.add_file(u"a", pattern(3000, 10));
    // The limit splits b into reads of 2000 and 1000 bytes. They are Read calls 2 and 3, which
    // gives the "a later Read" row its call to fail.
    scene.boot_volume.add_file(u"b", pattern(3000, 11)).read_limit = 2000;
    firmware.fail_call(c.which, c.nth, c.injected);
    const load_result r = load(u"initrd=a initrd=b");
    EXPECT_EQ(c.status, r.status) << c.what;
    EXPECT_EQ(c.message, firmware.output_ascii()) << c.what;
    // The first file was already loaded, yet its address must not leak out, because its buffer is
    // released.
    EXPECT_EQ(untouched, r.address) << c.what;
    EXPECT_EQ(untouched, r.size) << c.what;
    EXPECT_TRUE(firmware.nothing_allocated()) << c.what << "\n" << firmware.allocation_report();
    EXPECT_EQ(0u, scene.boot_volume.open_handles()) << c.what;
  }
}

TEST_F(FileLoader, AReadThatGivesNothingBeforeTheEndFails) {
  boot_scene scene(firmware);
  // Must stay a reference: the two settings below have to reach the file in the volume, not a
  // copy.
  fake::fake_file& file = scene.boot_volume.add_file(u"a", pattern(3000, 12));
  file.read_limit = 1000;
  file.silent_after = 2000;
  const load_result r = load(u"initrd=a");
  EXPECT_EQ(EFI_LOAD_ERROR, r.status);
  // Two reads give 1000 bytes each and the third gives none with 1000 still missing. The loader
  // must stop there instead of asking again forever.
  EXPECT_EQ(3u, firmware.call_count(service::Read));
  EXPECT_EQ("EFI stub: ERROR: Failed to read file\r\n", firmware.output_ascii());
  EXPECT_TRUE(firmware.nothing_allocated());
}

// The option word is part of the row, so that the dtb= word goes through the same checks as
// initrd=.
struct directory_case {
  const char* what;
  const CHAR16* word;
  int32_t word_bytes;
  std::u16string options;
};

// A directory's records are no file's bytes: it is refused as a file that
// cannot be read, before anything is allocated for it.
TEST_F(FileLoader, ADirectoryIsRefusedAsAFileThatCannotBeRead) {
  const directory_case cases[] = {
      {"initrd= alone", stub::initrd_option_word, stub::initrd_option_bytes, u"initrd=\\dir"},
      {"after a file", stub::initrd_option_word, stub::initrd_option_bytes, u"initrd=a initrd=dir"},
      {"a nested one", stub::initrd_option_word, stub::initrd_option_bytes, u"initrd=a initrd=dir\\sub"},
      {"dtb=", stub::dtb_option_word, stub::dtb_option_bytes, u"dtb=\\dir"},
  };
  for (const directory_case& c : cases) {
    renew_firmware();
    boot_scene scene(firmware);
    scene.boot_volume.add_file(u"a", pattern(3000, 16));
    // The directory reports 96 bytes, so it cannot pass for an empty file, which the loader would
    // skip without an error.
    scene.boot_volume.add_file(u"dir", pattern(96, 17)).directory = true;
    scene.boot_volume.add_file(u"dir\\sub", pattern(5000, 18)).directory = true;
    firmware.set_load_options(c.options);
    load_result r{0, untouched, untouched};
    // Called directly, since load() passes the initrd word in every case.
    r.status = stub::load_option_files(&firmware.loaded_image(), c.word, c.word_bytes, anywhere, anywhere, &r.address,
                                       &r.size);
    EXPECT_EQ(EFI_LOAD_ERROR, r.status) << c.what;
    EXPECT_EQ("EFI stub: ERROR: Failed to read file\r\n", firmware.output_ascii()) << c.what;
    EXPECT_EQ(untouched, r.address) << c.what;
    EXPECT_EQ(untouched, r.size) << c.what;
    // In the rows that load a first, this also shows that a's buffer was given back.
    EXPECT_TRUE(firmware.nothing_allocated()) << c.what << "\n" << firmware.allocation_report();
    EXPECT_EQ(0u, scene.boot_volume.open_handles()) << c.what;
    EXPECT_THAT(firmware.problems(), ::testing::IsEmpty()) << c.what;
  }
}

TEST_F(FileLoader, SizesBeyondThirtyTwoBitsAreRefused) {
  for (const bool alone : {true, false}) {
    renew_firmware();
    boot_scene scene(firmware);
    scene.boot_volume.add_file(u"a", pattern(3000, 13));
    fake::fake_file& big = scene.boot_volume.add_file(u"big", {});
    // 0xFFFFF800 fits into 32 bits by itself, but 3000 more bytes make 0x1000003B8. A 32-bit sum
    // would wrap to 0x3B8 and ask for far too small a buffer.
    big.reported_size = alone ? 0x100000000ull : 0xFFFFF800ull;  // alone, or with a beyond 4 GiB
    const load_result r = load(alone ? u"initrd=big" : u"initrd=a initrd=big");
    EXPECT_EQ(EFI_OUT_OF_RESOURCES, r.status);
    EXPECT_EQ("EFI stub: ERROR: Failed to allocate memory for files\r\n", firmware.output_ascii());
    // The one allocation is for a; the oversized file must be refused before AllocatePages is
    // called for it.
    EXPECT_EQ(alone ? 0u : 1u, firmware.call_count(service::AllocatePages));
    EXPECT_TRUE(firmware.nothing_allocated());
    EXPECT_EQ(0u, scene.boot_volume.open_handles());
  }
}

// The device-path route: a volume of its own, named by its device-path text.
class FileLoaderByDevicePath : public FileLoader {
 protected:
  FileLoaderByDevicePath()
      : scene(firmware), text(firmware), stick(firmware, vendor_node(1, 4, usb_stick) + end_node()) {}
  boot_scene scene;
  fake::device_path_from_text text;
  fake::volume stick;
};

TEST_F(FileLoaderByDevicePath, TheFileNodeNamesTheFileOnThatVolume) {
  stick.add_file(u"dir\\f.img", pattern(50, 14));
  scene.boot_volume.add_file(u"a", pattern(20, 15));
  // The text ends in dir/x while the path it is mapped to names f.img. Opening x would show that
  // the loader took the name from the text and not from the file node.
  const std::u16string path_text = u"VenHw(3D1B61D4-6A2C-4F36-9F39-0C1F6B8B5E01)/dir/x";
  text.map(path_text, vendor_node(1, 4, usb_stick) + file_path_node(u"\\dir/f.img") + end_node());

  const load_result r = load(u"initrd=" + path_text + u" initrd=a");
  ASSERT_EQ(EFI_SUCCESS, r.status);
  EXPECT_EQ(pattern(50, 14) + pattern(20, 15), loaded(r));
  // The text is converted with its slashes; the file node's name is opened.
  const std::vector<fake::call> conversions = firmware.calls_of(service::ConvertTextToDevicePath);
  // Plain names are offered for conversion too. "a" is mapped to no path, so it goes on to the
  // boot volume as it stands.
  ASSERT_EQ(2u, conversions.size());
  EXPECT_EQ(path_text, conversions[0].name);
  EXPECT_EQ(u"a", conversions[1].name);
  // The node's slash becomes a backslash, but its leading backslash stays, whereas WhatANameIs
  // expects leading slashes of a plain name to be skipped.
  EXPECT_THAT(opened_names(), ::testing::ElementsAre(u"\\dir\\f.img", u"a"));
  // The interface is looked up once and kept; each converted path is freed.
  EXPECT_EQ(1u, firmware.call_count(service::LocateProtocol));
  EXPECT_EQ(text.interface(), stub::device_path_from_text_interface);
  expect_only_files_buffer(r);
  EXPECT_EQ(0u, stick.open_handles());
}

TEST_F(FileLoaderByDevicePath, AVolumeWithoutAFileNodeIsALoadError) {
  scene.boot_volume.add_file(u"a", pattern(20, 16));
  text.map(u"stick", vendor_node(1, 4, usb_stick) + end_node());
  const load_result r = load(u"initrd=a initrd=stick");
  EXPECT_EQ(EFI_LOAD_ERROR, r.status);
  // Type 7f with subtype ff is the end node, found where the file node should be.
  EXPECT_EQ("EFI stub: WARNING: Unexpected device path node type: (7f, ff)\r\n", firmware.output_ascii());
  EXPECT_EQ(1u, firmware.call_count(service::OpenVolume)) << "the first file's only: no fall-back";
  EXPECT_TRUE(firmware.nothing_allocated()) << "the first file went with the buffer";
}

// A row where the device-path route is cut short at one step, with the outcome and the names
// opened after it.
struct volume_case {
  const char* what;
  bool on_stick;  // the text names the stick's volume
  // Not used when injected is 0; the first row names a service just to fill the field.
  service which;
  EFI_STATUS injected;  // into the first call of the service, or 0
  EFI_STATUS status;
  std::string output;
  std::vector<std::u16string> opened;
};

TEST_F(FileLoader, WhenTheDevicePathRouteFindsNoVolume) {
  const std::string open_failed = "EFI stub: ERROR: Failed to open volume\r\n";
  // Steps that find nothing leave the name as it was, a plain path on the
  // boot volume; an OpenVolume that finds nothing leaves the file node's name.
  const volume_case cases[] = {
      {"no volume on the path", false, service::Stall, 0, EFI_SUCCESS, "", {u"stick"}},
      {"no device-path-from-text interface", true, service::LocateProtocol, EFI_NOT_FOUND, EFI_SUCCESS, "",
       {u"stick"}},
      {"a failed conversion", true, service::ConvertTextToDevicePath, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, "",
       {u"stick"}},
      {"LocateDevicePath fails otherwise", true, service::LocateDevicePath, EFI_DEVICE_ERROR, EFI_SUCCESS, "",
       {u"stick"}},
      {"the volume has no file system", true, service::HandleProtocol, EFI_DEVICE_ERROR, EFI_SUCCESS, "",
       {u"stick"}},
      {"OpenVolume finds nothing", true, service::OpenVolume, EFI_NOT_FOUND, EFI_SUCCESS, open_failed, {u"dir\\f"}},
      {"OpenVolume unsupported", true, service::OpenVolume, EFI_UNSUPPORTED, EFI_SUCCESS, open_failed, {u"dir\\f"}},
      {"OpenVolume fails otherwise", true, service::OpenVolume, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, open_failed, {}},
  };
  for (const volume_case& c : cases) {
    // Names the row in failures reported from inside expect_only_files_buffer as well, which gets
    // no description of its own.
    SCOPED_TRACE(c.what);
    renew_firmware();
    boot_scene scene(firmware);
    fake::device_path_from_text text(firmware);
    fake::volume stick(firmware, vendor_node(1, 4, usb_stick) + end_node());
    if (c.on_stick) text.map(u"stick", vendor_node(1, 4, usb_stick) + file_path_node(u"dir/f") + end_node());
    // The same name exists on both volumes with different seeds, 17 here and 19 on the boot
    // volume, so the bytes tell which volume was read.
    stick.add_file(u"dir\\f", pattern(10, 17));
    scene.boot_volume.add_file(u"stick", pattern(10, 18));
    scene.boot_volume.add_file(u"dir\\f", pattern(10, 19));
    // The stick is tried before the boot volume, so the first HandleProtocol or OpenVolume call is
    // the stick's and the fall-back goes through.
    if (c.injected) firmware.fail_call(c.which, 1, c.injected);
    const load_result r = load(u"initrd=stick");
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.output, firmware.output_ascii());
    EXPECT_EQ(c.opened, opened_names());
    if (r.status == EFI_SUCCESS) {
      // Every successful row lists one name, so opened[0] exists here.
      EXPECT_EQ(c.opened[0] == u"stick" ? pattern(10, 18) : pattern(10, 19), loaded(r)) << "from the boot volume";
      expect_only_files_buffer(r);
      stub::release_pages(r.size, r.address);
    }
    EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
    EXPECT_EQ(0u, stick.open_handles() + scene.boot_volume.open_handles());
  }
}

TEST_F(FileLoader, TheInterfaceIsLookedUpAgainWhileThereIsNone) {
  boot_scene scene(firmware);
  scene.boot_volume.add_file(u"a", pattern(10, 20));
  // No device_path_from_text is built in this test, so the lookup fails for the first file and
  // must be repeated for the second. TheFileNodeNamesTheFileOnThatVolume, where it succeeds, sees
  // one lookup for two files.
  const load_result r = load(u"initrd=a initrd=a");
  ASSERT_EQ(EFI_SUCCESS, r.status);
  EXPECT_EQ(2u, firmware.call_count(service::LocateProtocol));
  EXPECT_EQ(nullptr, stub::device_path_from_text_interface);
  stub::release_pages(r.size, r.address);
}

}  // namespace
