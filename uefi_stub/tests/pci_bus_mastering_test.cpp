/*
 * Checks how the stub quiets PCI devices, using fake functions with their own config space. One
 * handle list is fetched and walked twice: pass 1 disconnects drivers from devices off bus 0, and
 * pass 2 clears the bus-master bit in PCI-to-PCI bridges on any bus. The tests judge the outcome
 * from the recorded firmware calls, the final command registers and the console text. Failures are
 * injected by service and call number, so the expected numbers depend on the order of calls in the
 * two passes. The list must go back to the pool however the walk ends.
 */
#include <memory>
#include <string>
#include <vector>

#include "efi/guids.h"
#include "fake_pci.h"
#include "pci_bus_mastering.h"
#include "stub_test.h"

namespace {

using fake::pci_function;
using fake::pci_location;
using fake::service;
using fake::operator==;

class PciBusMastering : public stub_test {
 protected:
  // Handles are recorded in the order of these calls. Each function has its own heap block, so the
  // returned reference stays valid when the vector grows.
  pci_function& add(pci_location location, uint16_t class_word, uint16_t command) {
    functions.push_back(std::make_unique<pci_function>(firmware, location, class_word, command));
    return *functions.back();
  }
  // Gives the handles in call order. The two zero arguments ask the firmware to disconnect all
  // drivers and all children of the controller.
  std::vector<EFI_HANDLE> disconnected() const {
    std::vector<EFI_HANDLE> handles;
    for (const fake::call& c : firmware.calls_of(service::DisconnectController)) {
      EXPECT_EQ(0u, c.arguments[1]) << "no driver image";
      EXPECT_EQ(0u, c.arguments[2]) << "no child";
      handles.push_back(reinterpret_cast<EFI_HANDLE>(c.arguments[0]));
    }
    return handles;
  }
  void renew() {
    // The functions were built on the current firmware, so they go before it is renewed.
    functions.clear();
    renew_firmware();
  }

  std::vector<std::unique_ptr<pci_function>> functions;
};

uint64_t id(EFI_HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

TEST_F(PciBusMastering, WithoutPciHandlesNothingHappens) {
  // With no handles, the size probe reports EFI_NOT_FOUND. A probe that succeeds with a size of 0
  // must count as an empty list too, even though a bridge is present in that round.
  for (const EFI_STATUS probe : {EFI_NOT_FOUND, EFI_SUCCESS}) {
    renew();
    if (probe == EFI_SUCCESS) {
      add({0, 1, 0, 0}, 0x0604, 0x0007);
      firmware.fail_call(service::LocateHandle, 1, EFI_SUCCESS);
    }
    stub::stop_pci_bus_mastering();
    ASSERT_EQ(1u, firmware.calls().size());
    const fake::call& c = firmware.calls()[0];
    EXPECT_EQ(service::LocateHandle, c.which);
    EXPECT_EQ((std::vector<uint64_t>{ByProtocol, 0}), c.arguments);
    EXPECT_TRUE(EFI_PCI_IO_PROTOCOL_GUID == c.guid);
    EXPECT_EQ("", firmware.output_ascii());
  }
}

// Pass 1 spares bus 0 of each segment shown and VGA controllers (0x0300), but not other display
// controllers (0x0380). Pass 2 looks only at class 0x0604, whatever the bus, so a bridge off bus 0
// is both disconnected and stopped. Clearing bit 2 turns 0xFFFF into 0xFFFB and 0x0406 into
// 0x0402; a bridge whose bit is already clear isn't written.
TEST_F(PciBusMastering, WhoIsDisconnectedAndWhichBridgesStop) {
  struct function_case {
    const char* what;
    pci_location location;
    uint16_t class_word;
    uint16_t command;
    bool disconnected;
    uint16_t command_after;
  };
  const function_case cases[] = {
      {"network controller on bus 0", {0, 0, 1, 0}, 0x0200, 0x0007, false, 0x0007},
      {"bus 0 in another segment", {1, 0, 2, 0}, 0x0100, 0x0007, false, 0x0007},
      {"VGA controller off bus 0", {0, 1, 0, 0}, 0x0300, 0x0007, false, 0x0007},
      {"other display controller off bus 0", {0, 1, 1, 0}, 0x0380, 0x0007, true, 0x0007},
      {"PCI-to-PCI bridge on bus 0", {0, 0, 3, 0}, 0x0604, 0xFFFF, false, 0xFFFB},
      {"PCI-to-PCI bridge off bus 0", {0, 2, 0, 0}, 0x0604, 0x0406, true, 0x0402},
      {"bridge that is no bus master", {0, 1, 2, 0}, 0x0604, 0x0003, true, 0x0003},
      {"host bridge off bus 0", {0, 1, 3, 0}, 0x0600, 0x0007, true, 0x0007},
      {"ISA bridge on bus 0", {0, 0, 4, 0}, 0x0601, 0x0007, false, 0x0007},
  };
  // A handle whose PCI I/O interface is null is passed over in both passes.
  firmware.add_protocol(firmware.add_handle(), EFI_PCI_IO_PROTOCOL_GUID, nullptr);
  for (const function_case& c : cases) add(c.location, c.class_word, c.command);

  stub::stop_pci_bus_mastering();

  std::vector<EFI_HANDLE> expected_disconnected;
  // The functions were added in table order, so both lists share an index. The handle without an
  // interface was made directly and isn't among them.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].command_after, functions[i]->config_word(pci_function::command_offset)) << cases[i].what;
    if (cases[i].disconnected) expected_disconnected.push_back(functions[i]->handle());
  }
  // Comparing whole lists also fixes the order of the calls and rules out repeats.
  EXPECT_EQ(expected_disconnected, disconnected());
  // Only bridges that were bus masters are written, once each, bit 2 alone cleared.
  const std::vector<fake::call> writes = firmware.calls_of(service::PciWrite);
  ASSERT_EQ(2u, writes.size());
  EXPECT_EQ((std::vector<uint64_t>{id(functions[4]->handle()), EfiPciIoWidthUint16, 0x04, 1, 0xFFFB}),
            writes[0].arguments);
  EXPECT_EQ((std::vector<uint64_t>{id(functions[5]->handle()), EfiPciIoWidthUint16, 0x04, 1, 0x0402}),
            writes[1].arguments);
  // Config space is read one 16-bit word at a time, for the class as well as the command register.
  for (const fake::call& read : firmware.calls_of(service::PciRead))
    EXPECT_EQ((std::vector<uint64_t>{EfiPciIoWidthUint16, 1}),
              (std::vector<uint64_t>{read.arguments[1], read.arguments[3]}));

  EXPECT_EQ("", firmware.output_ascii());
  EXPECT_TRUE(firmware.nothing_allocated()) << firmware.allocation_report();
  const std::vector<fake::call> pools = firmware.calls_of(service::AllocatePool);
  ASSERT_EQ(1u, pools.size());
  // Nine functions and the handle with the null interface make ten; the list is sized before any
  // interface is looked at.
  EXPECT_EQ((std::vector<uint64_t>{EfiLoaderData, 10 * sizeof(EFI_HANDLE)}), pools[0].arguments);
}

// The device is off bus 0 and the bridge on it. The bridge's class isn't read in pass 1, because
// its location already rules it out. Pass 2 asks for each interface again, and its first write
// comes after the last disconnect.
TEST_F(PciBusMastering, CallsInTheirOrder) {
  pci_function& device = add({0, 1, 0, 0}, 0x0200, 0x0007);
  pci_function& bridge = add({0, 0, 1, 0}, 0x0604, 0x0007);
  stub::stop_pci_bus_mastering();
  EXPECT_EQ(0x0003, bridge.config_word(pci_function::command_offset));

  std::vector<std::string> calls;
  for (const fake::call& c : firmware.calls()) {
    std::string text = fake::service_name(c.which);
    // These services have a PCI handle as their first argument, so the trace can say which
    // function was meant.
    if (c.which == service::HandleProtocol || c.which == service::PciGetLocation || c.which == service::PciRead ||
        c.which == service::PciWrite || c.which == service::DisconnectController)
      text += c.arguments[0] == id(device.handle()) ? " device" : " bridge";
    // The offset is printed in decimal: 10 is the class word at 0x0A, 4 the command register.
    if (c.which == service::PciRead || c.which == service::PciWrite) text += " " + std::to_string(c.arguments[2]);
    calls.push_back(text);
  }
  EXPECT_THAT(calls,
              ::testing::ElementsAre("LocateHandle", "AllocatePool", "LocateHandle",
                                     // pass 1
                                     "HandleProtocol device", "PciGetLocation device", "PciRead device 10",
                                     "DisconnectController device", "HandleProtocol bridge", "PciGetLocation bridge",
                                     // pass 2, over the same list
                                     "HandleProtocol device", "PciRead device 10", "HandleProtocol bridge",
                                     "PciRead bridge 10", "PciRead bridge 4", "PciWrite bridge 4", "FreePool"));
}

// A refused write costs only the bridge concerned, which keeps 0x0007. One message is printed and
// the walk goes on to the next handle.
TEST_F(PciBusMastering, AFailedBridgeWriteIsReportedAndTheNextBridgeStillStops) {
  pci_function& first = add({0, 0, 1, 0}, 0x0604, 0x0007);
  pci_function& second = add({0, 0, 2, 0}, 0x0604, 0x0007);
  firmware.fail_call(service::PciWrite, 1, EFI_DEVICE_ERROR);
  stub::stop_pci_bus_mastering();
  EXPECT_EQ(0x0007, first.config_word(pci_function::command_offset));
  EXPECT_EQ(0x0003, second.config_word(pci_function::command_offset));
  EXPECT_EQ("EFI stub: ERROR: Failed to disable PCI busmastering\r\n", firmware.output_ascii());
  EXPECT_TRUE(firmware.nothing_allocated());
}

// One bus-master bridge off bus 0: pass 1 disconnects it, pass 2 stops it.
// A failing call passes over the handle in that pass only, silently.
TEST_F(PciBusMastering, AFailingCallPassesOverTheHandleInThatPass) {
  struct per_handle_failure {
    service which;
    unsigned nth;
    bool disconnected;  // DisconnectController was called
    bool stopped;
  };
  // With a single bridge the call numbers are fixed: HandleProtocol runs once in each pass, and
  // PciRead gets the class, the class again and then the command. A failure in pass 1 therefore
  // leaves the stop in pass 2 intact, and the reverse.
  const per_handle_failure cases[] = {
      {service::HandleProtocol, 1, false, true},
      {service::PciGetLocation, 1, false, true},
      {service::PciRead, 1, false, true},  // the class word in pass 1
      {service::DisconnectController, 1, true, true},
      {service::HandleProtocol, 2, true, false},
      {service::PciRead, 2, true, false},  // the class word in pass 2
      {service::PciRead, 3, true, false},  // the command register
  };
  for (const per_handle_failure& c : cases) {
    renew();
    pci_function& bridge = add({0, 1, 0, 0}, 0x0604, 0x0007);
    firmware.fail_call(c.which, c.nth, EFI_DEVICE_ERROR);
    stub::stop_pci_bus_mastering();
    const std::string what = std::string(fake::service_name(c.which)) + " " + std::to_string(c.nth);
    // A failed disconnect still counts as called, and the bridge is stopped all the same.
    EXPECT_EQ(c.disconnected ? 1u : 0u, firmware.call_count(service::DisconnectController)) << what;
    EXPECT_EQ(c.stopped ? 0x0003 : 0x0007, bridge.config_word(pci_function::command_offset)) << what;
    EXPECT_EQ("", firmware.output_ascii()) << what;
    EXPECT_TRUE(firmware.nothing_allocated()) << what;
  }
}

// The first LocateHandle is the size probe and the second the fill. Unlike EFI_NOT_FOUND, these
// probe errors are reported. A list that has become too small by the time of the fill isn't tried
// again: it is freed, and no device is touched.
TEST_F(PciBusMastering, FailuresOfTheHandleList) {
  struct list_failure {
    service which;
    unsigned nth;
    EFI_STATUS injected;
    const char* line;
  };
  const list_failure cases[] = {
      {service::LocateHandle, 1, EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n"},
      {service::LocateHandle, 1, EFI_INVALID_PARAMETER, "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n"},
      {service::AllocatePool, 1, EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n"},
      {service::LocateHandle, 2, EFI_BUFFER_TOO_SMALL, "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n"},
  };
  for (const list_failure& c : cases) {
    renew();
    pci_function& bridge = add({0, 1, 0, 0}, 0x0604, 0x0007);
    firmware.fail_call(c.which, c.nth, c.injected);
    stub::stop_pci_bus_mastering();
    EXPECT_EQ(c.line, firmware.output_ascii());
    EXPECT_TRUE(firmware.nothing_allocated()) << c.line;
    EXPECT_EQ(0u, firmware.call_count(service::HandleProtocol)) << "no handle is looked at";
    EXPECT_EQ(0x0007, bridge.config_word(pci_function::command_offset));
  }
}

// Whichever call fails, the handle list goes back to the pool.
TEST_F(PciBusMastering, EveryFailingCallStillFreesTheHandleList) {
  // One device to disconnect and one bridge to stop take the code through both passes, so the
  // calls counted below include a disconnect and a config write.
  const auto set_up = [this] {
    add({0, 1, 0, 0}, 0x0200, 0x0007);
    add({0, 0, 1, 0}, 0x0604, 0x0007);
  };
  set_up();
  stub::stop_pci_bus_mastering();
  // Taken from a run without failures; they bound the loops so that each injected failure meets a
  // call that is really made.
  std::vector<unsigned> counts;
  for (unsigned s = 0; s < fake::service_count; ++s) counts.push_back(firmware.call_count(static_cast<service>(s)));

  for (unsigned s = 0; s < fake::service_count; ++s) {
    const service which = static_cast<service>(s);
    if (which == service::FreePool) continue;  // a failing free leaves its block by definition
    for (unsigned nth = 1; nth <= counts[s]; ++nth) {
      renew();
      set_up();
      // The checks don't depend on how far the walk got, since a failure may skip one handle or
      // end the whole run; only the pool balance must hold each time.
      firmware.fail_call(which, nth, EFI_DEVICE_ERROR);
      stub::stop_pci_bus_mastering();
      EXPECT_TRUE(firmware.nothing_allocated()) << fake::service_name(which) << " " << nth;
    }
  }
}

}  // namespace
