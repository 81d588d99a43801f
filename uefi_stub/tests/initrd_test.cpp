/*
 * Drives stub::acquire_initrd through its two routes, the load-file-2 provider on the vendor media
 * path and the "initrd=" file on the boot volume, and checks the record installed as a
 * configuration table. Most tests build an initrd_scene first, then add a provider or TPM or
 * inject a failure, and call acquire() last. The helpers expect_installed and expect_nothing_left
 * then compare the fake's tables and outstanding allocations with the two usual outcomes, a single
 * record over a single page range or nothing at all.
 */
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "backed_memory.h"
#include "device_paths.h"
#include "efi/guids.h"
#include "fake_file_system.h"
#include "fake_load_file2.h"
#include "fake_tpm.h"
#include "initrd.h"
#include "measurement.h"
#include "options.h"
#include "stub_test.h"

namespace {

using fake::operator+;
using fake::service;
using bytes_t = std::vector<uint8_t>;

constexpr uint32_t anywhere = 0xFFFFFFFF;
const std::string from_device_path = "EFI stub: Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path\r\n";
const std::string from_command_line = "EFI stub: Loaded initrd from command line option\r\n";
const std::string measured = "EFI stub: Measured initrd data into PCR 9\r\n";

// The seed tells the initrds of different routes apart: seed 1 gives 1, 6, 11 and so on, wrapping
// to 0 at index 51.
bytes_t pattern(size_t size, uint8_t seed) {
  bytes_t bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 5);
  return bytes;
}

std::string failed(EFI_STATUS status) {
  char text[64];
  std::snprintf(text, sizeof text, "EFI stub: ERROR: Failed to load initrd: 0x%x\r\n", status);
  return text;
}

// RAM behind the pages, the boot volume with two files, and "initrd=a" in
// the load options.
struct initrd_scene {
  // The load options name a file on this volume, so the image's device handle has to be the
  // volume's for the "initrd=" route to find it.
  explicit initrd_scene(fake::firmware& fw) : memory(fw, 4u << 20), boot_volume(fw) {
    fw.loaded_image().DeviceHandle = boot_volume.handle();
    boot_volume.add_file(u"a", pattern(3000, 1));
    fw.set_load_options(u"initrd=a");
  }
  fake::backed_memory memory;
  fake::volume boot_volume;
};

class Initrd : public stub_test {
 protected:
  EFI_STATUS acquire(uint32_t hard_limit = anywhere, bool with_image = true) {
    // Cleared first, so that a pointer left by an earlier call cannot pass for a result of this
    // one.
    record = nullptr;
    return stub::acquire_initrd(with_image ? &firmware.loaded_image() : nullptr, anywhere, hard_limit, &record);
  }
  // The installed record, which must be the one handed back, over the only
  // pages left, holding these bytes.
  void expect_installed(const bytes_t& contents) {
    const auto* installed = static_cast<stub::initrd_location_record*>(firmware.table(QUARN_EFI_INITRD_MEDIA_GUID));
    ASSERT_NE(nullptr, installed);
    EXPECT_EQ(record, installed);
    // A wrong size must stop the check here, because the next lines read the expected number of
    // bytes from the recorded address.
    ASSERT_EQ(contents.size(), installed->initrd_size);
    const auto* start = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(installed->initrd_base));
    EXPECT_EQ(contents, bytes_t(start, start + contents.size()));
    const std::vector<fake::pool_block> pool = firmware.outstanding_pool();
    // Exactly one pool block may remain, the 8-byte record, so scratch pool from either route must
    // have been freed.
    ASSERT_EQ(1u, pool.size());
    EXPECT_EQ(8u, pool[0].size);
    EXPECT_EQ(EfiLoaderData, pool[0].type);
    const std::vector<fake::page_allocation> pages = firmware.outstanding_pages();
    ASSERT_EQ(1u, pages.size());
    EXPECT_EQ(installed->initrd_base, pages[0].start);
  }
  void expect_nothing_left() {
    EXPECT_THAT(firmware.tables(), ::testing::IsEmpty());
    EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
  }
  stub::initrd_location_record* record = nullptr;
};

TEST_F(Initrd, TheVendorMediaPathIsTheOneBootLoadersOffer) {
  const bytes_t expected = {0x04, 0x03, 0x14, 0x00, 0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
                            0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 0x04, 0x00};
  const auto* path = reinterpret_cast<const uint8_t*>(&stub::initrd_vendor_media_path);
  // Compares the object's full size, 24 bytes, so padding between its parts would fail as well.
  EXPECT_EQ(expected, bytes_t(path, path + sizeof stub::initrd_vendor_media_path));
}

TEST_F(Initrd, NoinitrdTurnsBothRoutesOff) {
  initrd_scene scene(firmware);
  // Both routes are given something to find, so the empty call list can only come from the option.
  fake::load_file2_initrd provider(firmware, pattern(100, 2));
  stub::skip_initrd = 1;
  EXPECT_EQ(EFI_SUCCESS, acquire());
  EXPECT_THAT(firmware.calls(), ::testing::IsEmpty());
  EXPECT_EQ(nullptr, record);
}

TEST_F(Initrd, NoInitrdAnywhereIsNoError) {
  initrd_scene scene(firmware);
  // Replaces the scene's "initrd=a"; with no provider either, both routes come up empty.
  firmware.set_load_options(u"quiet");
  EXPECT_EQ(EFI_SUCCESS, acquire());
  EXPECT_EQ(nullptr, record);
  expect_nothing_left();
  EXPECT_EQ("", firmware.output_ascii());

  // Without a loaded image there is no "initrd=" route.
  EXPECT_EQ(EFI_SUCCESS, acquire(anywhere, false));
  EXPECT_EQ(0u, firmware.call_count(service::Open));
  expect_nothing_left();
}

TEST_F(Initrd, FromTheDevicePathMeasuredAndBeforeTheCommandLine) {
  initrd_scene scene(firmware);
  fake::tpm tpm(firmware);
  fake::load_file2_initrd provider(firmware, pattern(5000, 3));
  // The limit is inclusive and lies 1 MiB into the 4 MiB of memory, so there is free room above it
  // that must not be used.
  const uint32_t hard_limit = scene.memory.start() + 0x100000 - 1;
  ASSERT_EQ(EFI_SUCCESS, acquire(hard_limit));
  expect_installed(pattern(5000, 3));
  // 5000 bytes occupy two pages, hence 0x2000.
  EXPECT_LE(record->initrd_base + 0x2000 - 1, hard_limit);
  EXPECT_EQ(from_device_path + measured, firmware.output_ascii());
  EXPECT_EQ(0u, firmware.call_count(service::Open)) << "\"initrd=\" is not looked at";

  ASSERT_EQ(1u, tpm.extends().size());
  EXPECT_EQ(record->initrd_base, tpm.extends()[0].data_address);
  EXPECT_EQ(pattern(5000, 3), tpm.extends()[0].data);
  EXPECT_EQ(39u, tpm.extends()[0].event.size());

  // The size request, then the load; the soft limit plays no part here.
  const std::vector<fake::call> loads = firmware.calls_of(service::LoadFile);
  ASSERT_EQ(2u, loads.size());
  EXPECT_EQ((std::vector<uint64_t>{0, 0, 0}), loads[0].arguments);
  EXPECT_EQ(5000u, loads[1].arguments[1]);
  EXPECT_EQ(hard_limit, firmware.calls_of(service::AllocatePages)[0].arguments[3]);
}

TEST_F(Initrd, AMeasurementThatCannotBeMadeChangesNothing) {
  for (const bool with_tpm : {false, true}) {
    renew_firmware();
    initrd_scene scene(firmware);
    std::optional<fake::tpm> tpm;
    if (with_tpm) {
      // The TPM is there but its first extend fails, which costs a warning; with no TPM at all the
      // output has no warning.
      tpm.emplace(firmware);
      firmware.fail_call(service::HashLogExtendEvent, 1, EFI_DEVICE_ERROR);
    }
    fake::load_file2_initrd provider(firmware, pattern(100, 4));
    ASSERT_EQ(EFI_SUCCESS, acquire());
    expect_installed(pattern(100, 4));
    const std::string warning =
        with_tpm ? "EFI stub: WARNING: Failed to measure data for event 0: 0x80000007\r\n" : "";
    EXPECT_EQ(from_device_path + warning, firmware.output_ascii());
  }
}

TEST_F(Initrd, AnEmptyLoadFile2InitrdIsRecordedButNotMeasured) {
  initrd_scene scene(firmware);
  fake::tpm tpm(firmware);
  fake::load_file2_initrd provider(firmware, {});
  // A firmware that grants a request for no pages.
  firmware.fail_call(service::AllocatePages, 1, EFI_SUCCESS);
  ASSERT_EQ(EFI_SUCCESS, acquire());
  // expect_installed does not fit here, since it demands one outstanding page allocation and an
  // empty initrd needs no pages.
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(0u, record->initrd_size);
  EXPECT_THAT(tpm.extends(), ::testing::IsEmpty());
  EXPECT_EQ(from_device_path, firmware.output_ascii());
  EXPECT_EQ(record, firmware.table(QUARN_EFI_INITRD_MEDIA_GUID));
}

TEST_F(Initrd, FromTheCommandLineNotMeasured) {
  initrd_scene scene(firmware);
  // A TPM is present, so the missing measurement comes from the route and not from the hardware.
  fake::tpm tpm(firmware);
  ASSERT_EQ(EFI_SUCCESS, acquire());
  expect_installed(pattern(3000, 1));
  EXPECT_EQ(from_command_line, firmware.output_ascii());
  EXPECT_THAT(tpm.extends(), ::testing::IsEmpty());
}

TEST_F(Initrd, ARecordNeedNotBeHandedBack) {
  initrd_scene scene(firmware);
  ASSERT_EQ(EFI_SUCCESS, stub::acquire_initrd(&firmware.loaded_image(), anywhere, anywhere, nullptr));
  EXPECT_NE(nullptr, firmware.table(QUARN_EFI_INITRD_MEDIA_GUID));
}

// One injected firmware failure and its result. Without a provider the "initrd=" file is the sole
// source.
struct route_case {
  const char* what;
  bool provider;
  service which;
  unsigned nth;
  EFI_STATUS injected;
  EFI_STATUS status;        // of acquire_initrd
  std::string output;
  bool from_command_line;  // the initrd installed came from "initrd="
};

TEST_F(Initrd, WhichRouteAndWhichFailure) {
  const std::string open_failed = "EFI stub: ERROR: Failed to open file: a\r\n";
  // EFI_NOT_FOUND from the path lookup, the interface lookup or the page allocation sends the stub
  // on to "initrd=". Other errors there end the attempt with their own status. LoadFile is
  // different: its failures become EFI_LOAD_ERROR, so even a not-found answer to the size request
  // does not fall back. In the record cases the route's success line is already out when the error
  // line follows.
  const route_case cases[] = {
      {"no handle on the path", true, service::LocateDevicePath, 1, EFI_NOT_FOUND, EFI_SUCCESS, from_command_line,
       true},
      {"the path's handle lookup fails otherwise", true, service::LocateDevicePath, 1, EFI_DEVICE_ERROR,
       EFI_DEVICE_ERROR, failed(EFI_DEVICE_ERROR), false},
      {"no load-file-2 interface", true, service::HandleProtocol, 1, EFI_NOT_FOUND, EFI_SUCCESS, from_command_line,
       true},
      {"the interface lookup fails otherwise", true, service::HandleProtocol, 1, EFI_UNSUPPORTED, EFI_UNSUPPORTED,
       failed(EFI_UNSUPPORTED), false},
      {"a size request answered with success", true, service::LoadFile, 1, EFI_SUCCESS, EFI_LOAD_ERROR,
       failed(EFI_LOAD_ERROR), false},
      {"a size request answered with not found", true, service::LoadFile, 1, EFI_NOT_FOUND, EFI_LOAD_ERROR,
       failed(EFI_LOAD_ERROR), false},
      {"no pages found", true, service::AllocatePages, 1, EFI_NOT_FOUND, EFI_SUCCESS, from_command_line, true},
      {"no pages to be had", true, service::AllocatePages, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
       failed(EFI_OUT_OF_RESOURCES), false},
      {"the load fails", true, service::LoadFile, 2, EFI_DEVICE_ERROR, EFI_LOAD_ERROR, failed(EFI_LOAD_ERROR), false},
      {"no record for the device-path initrd", true, service::AllocatePool, 1, EFI_OUT_OF_RESOURCES,
       EFI_OUT_OF_RESOURCES, from_device_path + failed(EFI_OUT_OF_RESOURCES), false},
      {"its record not installed", true, service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES,
       EFI_OUT_OF_RESOURCES, from_device_path + failed(EFI_OUT_OF_RESOURCES), false},
      {"an \"initrd=\" file missing", false, service::Open, 1, EFI_NOT_FOUND, EFI_NOT_FOUND,
       open_failed + failed(EFI_NOT_FOUND), false},
      {"no record for the command-line initrd", false, service::AllocatePool, 1, EFI_OUT_OF_RESOURCES,
       EFI_OUT_OF_RESOURCES, from_command_line + failed(EFI_OUT_OF_RESOURCES), false},
      {"its record not installed", false, service::InstallConfigurationTable, 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
       from_command_line + failed(EFI_DEVICE_ERROR), false},
  };
  for (const route_case& c : cases) {
    SCOPED_TRACE(c.what);
    renew_firmware();
    initrd_scene scene(firmware);
    std::optional<fake::load_file2_initrd> provider;
    // Length and seed both differ from the scene's file, 4000 and 5 against 3000 and 1, so the
    // contents prove which route was used.
    if (c.provider) provider.emplace(firmware, pattern(4000, 5));
    firmware.fail_call(c.which, c.nth, c.injected);
    EXPECT_EQ(c.status, acquire());
    EXPECT_EQ(c.output, firmware.output_ascii());
    if (c.status == EFI_SUCCESS) {
      expect_installed(c.from_command_line ? pattern(3000, 1) : pattern(4000, 5));
    } else {
      // A failure leaves the caller's pointer as acquire() set it, and neither table nor memory
      // behind.
      EXPECT_EQ(nullptr, record);
      expect_nothing_left();
    }
    // Checked after successes and failures alike: files opened on the way must be closed again.
    EXPECT_EQ(0u, scene.boot_volume.open_handles());
  }
}

TEST_F(Initrd, ABootDeviceWithoutAFileSystemMeansNoInitrd) {
  initrd_scene scene(firmware);
  firmware.loaded_image().DeviceHandle = firmware.image_handle();  // no simple file system there
  // Unlike a missing file, which fails with EFI_NOT_FOUND, a missing file system prints an error
  // yet counts as having no initrd.
  EXPECT_EQ(EFI_SUCCESS, acquire());
  EXPECT_EQ("EFI stub: ERROR: Failed to handle fs_proto\r\n", firmware.output_ascii());
  expect_nothing_left();
}

}  // namespace
