// The stub's register reads, bound to the processor of the current firmware.
#include "fake_processor.h"

#include <cstdio>
#include <cstdlib>

#include "fake_firmware.h"
#include "processor_registers.h"

namespace fake {
namespace {

// Set by the constructor and cleared by the destructor of processor_model, so only one model may
// exist at a time.
processor_model* active_processor = nullptr;

}  // namespace

// The friend of processor_model through which the free functions in stub reach its private owner_.
struct processor_reads {
  static processor_model& current() {
    // A register read has no status to return, so without a model the test program stops here
    // instead of going on with an invented value.
    if (!active_processor) {
      std::fprintf(stderr, "fake processor: a register was read while no firmware exists\n");
      std::abort();
    }
    return *active_processor;
  }
  static void report(const char* text) { current().owner_->report_problem(text); }
};

processor_model::processor_model(firmware& owner) : owner_(&owner) { active_processor = this; }

processor_model::~processor_model() { active_processor = nullptr; }

}  // namespace fake

namespace stub {

program_status read_cpsr() { return {fake::processor_reads::current().registers.cpsr}; }

system_control read_sctlr() { return {fake::processor_reads::current().registers.sctlr}; }

system_control read_hsctlr() {
  const fake::processor_registers& r = fake::processor_reads::current().registers;
  // The default cpsr is supervisor mode, so a test must set a hypervisor-mode value first.
  // Otherwise the problem is reported, yet the stored value is still returned.
  if ((r.cpsr & program_status::mode_mask) != program_status::hypervisor_mode)
    fake::processor_reads::report("HSCTLR read outside hypervisor mode");
  return {r.hsctlr};
}

memory_model_features read_id_mmfr0() { return {fake::processor_reads::current().registers.id_mmfr0}; }

}  // namespace stub
