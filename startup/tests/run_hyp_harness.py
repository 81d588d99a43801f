"""Runs the hypervisor-stub harness (hyp_harness.S) on one QEMU board and
checks the records it prints: prepare_hyp_mode in hypervisor and in
supervisor mode, the hypervisor call convention, and the hand-over through
kernel_jump_vectors from supervisor and from hypervisor mode.

    python3 run_hyp_harness.py --bin hyp_harness.bin BOARD

A board entered in hypervisor mode runs every case; "virt" (no
Virtualization Extensions, entered in supervisor mode) runs only the one
outside hypervisor mode.
"""
import argparse
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "qemu"))
from qemu_boot import BOARDS as QEMU_BOARDS, Board, boot  # noqa: E402

TIMEOUT_SECONDS = 30
PREFIX = "quarn-hyp-harness: "

BOARDS = {
    "virt-hyp": QEMU_BOARDS["virt-hyp"],
    # A processor that has the GIC system-register interface (ID_PFR1 bits
    # 31-28), which QEMU shows only with a GICv3.
    "virt-hyp-gicv3": Board("virt,virtualization=on,gic-version=3", "max", "256", 0x40000000),
    "virt": QEMU_BOARDS["virt"],
}

MODE_MASK, MODE_SVC, MODE_HYP = 0x1F, 0x13, 0x1A
FLAGS = 0xF0000000
UNKNOWN_CALL_RESULT = 0x0BADCA11
JUMP_IN_HYP = 1
HSCTLR_M, HSCTLR_C, HSCTLR_I = 1 << 0, 1 << 2, 1 << 12
SCTLR_CP15BEN = 1 << 5
SCTLR_CLEARED = 0x180 | 0x180000  # ITD, SED, WXN, UWXN
HDCR_HPMN = 0x1F

REGISTERS = [f"r{n}" for n in range(13)] + ["sp", "lr", "cpsr"]
HYP_REGISTERS = ["hvbar", "hcr", "hcptr", "hstr", "hsctlr", "hdcr", "sctlr", "vpidr", "vmpidr", "midr", "mpidr",
                 "id_pfr1", "icc_hsre", "ich_hcr", "elr_hyp", "spsr_hyp"]
ADDRESSES = ["harness", "hypervisor_call_vectors", "kernel_jump_vectors", "harness_hyp_vectors", "hyp_probe",
             "jump_in_hyp_return", "kernel_from_supervisor", "kernel_from_hyp", "harness_svc_vectors"]
# The layout of each record, by a part of its tag; register records otherwise.
LAYOUTS = {"addresses": ADDRESSES, "entry": ["cpsr"], "supervisor_identity": ["midr", "mpidr", "sctlr"],
           "sctlr": ["written", "after"]}


def layout(tag):
    for part in tag.split("."):
        if part in LAYOUTS:
            return LAYOUTS[part]
        if part.startswith("hyp_registers"):
            return HYP_REGISTERS
    return REGISTERS


def parse_records(text):
    """Tag -> list of records (a tag printed twice has two), each a dict."""
    records = {}
    for line in text.splitlines():
        if not line.startswith(PREFIX + "record "):
            continue
        tag, *words = line[len(PREFIX + "record "):].split()
        names = layout(tag)
        if len(words) != len(names):
            raise ValueError(f"record {tag} has {len(words)} words, expected {len(names)}: {line!r}")
        records.setdefault(tag, []).append(dict(zip(names, (int(w, 16) for w in words))))
    return records


class Run:
    """The records of one run and the failures found in them."""

    def __init__(self, records):
        self.records = records
        self.failures = []

    def __getitem__(self, tag):
        return self.record(tag, 0)

    def record(self, tag, index):
        found = self.records.get(tag, [])
        if len(found) <= index:
            raise LookupError(f"no record '{tag}' (number {index + 1})")
        return found[index]

    def equal(self, what, got, want):
        if got != want:
            self.failures.append(f"{what}: 0x{got:08x}, expected 0x{want:08x}")

    def true(self, what, condition):
        if not condition:
            self.failures.append(what)

    def kept(self, what, before, after, names):
        for name in names:
            self.equal(f"{what}: {name}", after[name], before[name])

    def mode(self, what, record, mode):
        self.equal(f"{what}: CPSR mode", record["cpsr"] & MODE_MASK, mode)


def without_flags(record):
    return dict(record, cpsr=record["cpsr"] & ~FLAGS)


def check_prepare_in_hyp(run):
    """Every register prepare_hyp_mode writes, from the opposite state; r0-r9,
    r12, sp and the mode kept (r10 and r11 are its scratch registers)."""
    before, after = run["hyp_registers.before"], run["hyp_registers.after"]
    address = run["addresses"]
    run.mode("entry", run["entry"], MODE_HYP)
    run.kept("registers across the call", without_flags(run["prepare.before"]), without_flags(run["prepare.after"]),
             REGISTERS[:10] + ["r12", "sp", "cpsr"])
    run.equal("HVBAR", after["hvbar"], address["hypervisor_call_vectors"])
    for name in ("hcr", "hcptr", "hstr", "hsctlr"):
        run.true(f"{name.upper()} was not set before the call (0x{before[name]:08x}): nothing to clear",
                 before[name] != 0)
        run.equal(name.upper(), after[name], 0)
    run.true(f"HDCR before the call 0x{before['hdcr']:08x}: not HPMN 6 with trap bits",
             before["hdcr"] & HDCR_HPMN == 6 and before["hdcr"] & ~HDCR_HPMN)
    run.equal("HDCR", after["hdcr"], before["hdcr"] & HDCR_HPMN)
    run.true(f"SCTLR before the call 0x{before['sctlr']:08x}: CP15BEN set or none of ITD, SED, WXN, UWXN",
             not before["sctlr"] & SCTLR_CP15BEN and before["sctlr"] & SCTLR_CLEARED)
    run.equal("SCTLR", after["sctlr"], (before["sctlr"] | SCTLR_CP15BEN) & ~SCTLR_CLEARED)
    run.true("VPIDR and VMPIDR before the call already the identity", before["vpidr"] != before["midr"]
             and before["vmpidr"] != before["mpidr"])
    run.equal("VPIDR", after["vpidr"], after["midr"])
    run.equal("VMPIDR", after["vmpidr"], after["mpidr"])
    if after["id_pfr1"] >> 28:
        run.equal("ICC_HSRE SRE and Enable", after["icc_hsre"] & 0x9, 0x9)
        if after["icc_hsre"] & 1:
            run.true("ICH_HCR was 0 before the call: nothing to clear", before["ich_hcr"] != 0)
            run.equal("ICH_HCR", after["ich_hcr"], 0)
    # What supervisor mode then reads of the processor.
    identity = run["supervisor_identity"]
    run.equal("MIDR read in supervisor mode", identity["midr"], after["midr"])
    run.equal("MPIDR read in supervisor mode", identity["mpidr"], after["mpidr"])
    run.equal("SCTLR read in supervisor mode", identity["sctlr"], after["sctlr"])


def check_prepare_in_supervisor(run):
    """Outside hypervisor mode prepare_hyp_mode changes no register but its
    scratch registers, and leaves SCTLR as it was set the other way (a write
    to any hypervisor register would have been an undefined instruction)."""
    before, after = run["supervisor_prepare.before"], run["supervisor_prepare.after"]
    run.mode("before the call", before, MODE_SVC)
    run.kept("registers across the call", without_flags(before), without_flags(after),
             REGISTERS[:10] + ["r12", "sp", "cpsr"])
    sctlr = run["supervisor_prepare.sctlr"]
    run.true(f"SCTLR as set 0x{sctlr['written']:08x}: CP15BEN set or none of ITD, SED, WXN, UWXN",
             not sctlr["written"] & SCTLR_CP15BEN and sctlr["written"] & SCTLR_CLEARED)
    run.equal("SCTLR", sctlr["after"], sctlr["written"])


def check_unknown_calls(run):
    """Call numbers other than 0 and 1, whatever the HVC immediate: r0 =
    0x0badca11, every other register and the flags kept, execution on after
    the HVC."""
    for tag, number in [("unknown_call_2", 2), ("unknown_call_ffffffff", 0xFFFFFFFF),
                        ("unknown_call_2_immediate_ffff", 2)]:
        before, after = run[tag + ".before"], run[tag + ".after"]
        run.equal(f"{tag}: r0 before", before["r0"], number)
        run.equal(f"{tag}: r0", after["r0"], UNKNOWN_CALL_RESULT)
        run.kept(tag, before, after, REGISTERS[1:])


def check_set_vector_base(run):
    """SET_VECTOR_BASE: r0 = 0, r1 still the new base, everything else kept;
    the next call, made in hypervisor mode, reads HVBAR = that base."""
    before, after = run["set_vector_base.before"], run["set_vector_base.after"]
    base = run["addresses"]["harness_hyp_vectors"]
    run.equal("r0", after["r0"], 0)
    run.equal("r1", after["r1"], base)
    run.kept("SET_VECTOR_BASE", before, after, REGISTERS[1:])
    run.equal("HVBAR read by the next JUMP_IN_HYP", run.record("probe.hyp_registers", 0)["hvbar"], base)


def check_jump_in_hyp(run):
    """JUMP_IN_HYP lands at r1 in hypervisor mode with the caller's r2-r12;
    the exception return from there resumes after the HVC with everything
    the target left."""
    before, after = run["jump_in_hyp.before"], run["jump_in_hyp.after"]
    probe, probe_hyp = run.record("probe", 0), run.record("probe.hyp_registers", 0)
    address = run["addresses"]
    run.mode("at the target", probe, MODE_HYP)
    run.equal("r0 at the target", probe["r0"], JUMP_IN_HYP)
    run.equal("r1 at the target", probe["r1"], address["hyp_probe"])
    run.kept("at the target", before, probe, REGISTERS[2:13])
    run.equal("ELR_hyp at the target", probe_hyp["elr_hyp"], address["jump_in_hyp_return"])
    run.equal("SPSR_hyp at the target", probe_hyp["spsr_hyp"], before["cpsr"])
    run.kept("after the exception return", before, after, REGISTERS)


def check_request_routines(run):
    """request_hyp_vector_base returns r0 = 0 and keeps r2-r12, sp and the
    flags; request_hyp_jump reaches its target in hypervisor mode, and
    returns when the target returns."""
    before, after = run["request_hyp_vector_base.before"], run["request_hyp_vector_base.after"]
    address = run["addresses"]
    run.equal("request_hyp_vector_base: r0", after["r0"], 0)
    run.kept("request_hyp_vector_base", before, after, REGISTERS[2:14] + ["cpsr"])
    probe, probe_hyp = run.record("probe", 1), run.record("probe.hyp_registers", 1)
    run.equal("HVBAR read by request_hyp_jump's target", probe_hyp["hvbar"], address["hypervisor_call_vectors"])
    before, after = run["request_hyp_jump.before"], run["request_hyp_jump.after"]
    run.mode("request_hyp_jump: at the target", probe, MODE_HYP)
    run.equal("request_hyp_jump: r1 at the target", probe["r1"], address["hyp_probe"])
    run.kept("request_hyp_jump: at the target", before, probe, REGISTERS[2:13])
    run.kept("request_hyp_jump: after its return", before, after, REGISTERS[2:14] + ["cpsr"])


def check_hand_over(run, tag):
    before, after, hyp = run[tag + ".before"], run[tag + ".after"], run[tag + ".hyp_registers"]
    run.mode(f"{tag}: at the kernel", after, MODE_HYP)
    run.equal(f"{tag}: r0", after["r0"], 0)
    run.equal(f"{tag}: r1, the machine type held in r7", after["r1"], before["r7"])
    run.equal(f"{tag}: r2, the tree held in r5", after["r2"], before["r5"])
    run.kept(f"{tag}: at the kernel", before, after, REGISTERS[3:13])
    run.equal(f"{tag}: HVBAR", hyp["hvbar"], run["addresses"]["kernel_jump_vectors"])
    return hyp


def check_hand_over_from_supervisor(run):
    """With HVBAR = kernel_jump_vectors an HVC from supervisor mode lands in
    jump_to_kernel, in hypervisor mode."""
    check_hand_over(run, "kernel_from_supervisor")


def check_hand_over_from_hyp(run):
    """An HVC made in hypervisor mode (inside request_hyp_vector_base) lands
    in leave_hyp_then_jump: HSCTLR.C cleared, I kept, then jump_to_kernel."""
    was = run["kernel_from_hyp.hyp_registers_before"]["hsctlr"]
    run.true(f"HSCTLR before the call 0x{was:08x}: C or I not set", was & HSCTLR_C and was & HSCTLR_I)
    hyp = check_hand_over(run, "kernel_from_hyp")
    run.equal("kernel_from_hyp: HSCTLR", hyp["hsctlr"], was & ~(HSCTLR_M | HSCTLR_C))


HYP_CASES = [check_prepare_in_hyp, check_prepare_in_supervisor, check_unknown_calls, check_set_vector_base,
             check_jump_in_hyp, check_request_routines, check_hand_over_from_supervisor, check_hand_over_from_hyp]
SUPERVISOR_CASES = [check_prepare_in_supervisor]


def what_qemu_kept(records):
    """Notes on what the emulated processor kept of the registers set the
    other way, for whoever reads the log."""
    if "hyp_registers.after" not in records:
        return []
    before = records["hyp_registers.before"][0]
    after = records["hyp_registers.after"][0]
    notes = ["as set before prepare_hyp_mode: " + ", ".join(
        f"{name.upper()} 0x{before[name]:08x}" for name in ("hcr", "hcptr", "hstr", "hsctlr", "hdcr", "sctlr"))]
    if before["id_pfr1"] >> 28:
        notes.append(f"GIC system-register interface: ICC_HSRE 0x{before['icc_hsre']:08x} after clearing Enable, "
                     f"0x{after['icc_hsre']:08x} after the call; ICH_HCR 0x{before['ich_hcr']:08x} -> "
                     f"0x{after['ich_hcr']:08x}")
    else:
        notes.append("no GIC system-register interface (ID_PFR1 bits 31-28 are 0): ICC_HSRE and ICH_HCR untouched")
    return notes


def last_step(text):
    steps = [line[len(PREFIX + "step "):] for line in text.splitlines() if line.startswith(PREFIX + "step ")]
    return steps[-1] if steps else "(none)"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True)
    parser.add_argument("board", choices=sorted(BOARDS))
    options = parser.parse_args()
    result = boot(BOARDS[options.board], kernel=options.bin, timeout=TIMEOUT_SECONDS)
    print(result.semihosting)
    failed = False
    complete = not result.timed_out and result.status == 0 and PREFIX + "step done" in result.semihosting
    if not complete:
        # A spinning vector slot ends in the timeout; the records up to there
        # still say what went wrong before.
        failed = True
        print(f"FAIL: the harness did not run to its end; last step: {last_step(result.semihosting)}\n"
              + result.describe())
    records = parse_records(result.semihosting)
    if "entry" not in records:
        sys.exit("FAIL: no entry record")
    entry = records["entry"][0]["cpsr"]
    expected_mode = MODE_SVC if options.board == "virt" else MODE_HYP
    if entry & MODE_MASK != expected_mode:
        sys.exit(f"FAIL: {options.board} entered the harness with CPSR 0x{entry:08x}")
    for note in what_qemu_kept(records):
        print("note: " + note)
    for case in HYP_CASES if expected_mode == MODE_HYP else SUPERVISOR_CASES:
        run = Run(records)
        try:
            case(run)
        except LookupError as error:
            run.failures.append(str(error))
        name = case.__name__.removeprefix("check_")
        if run.failures:
            failed = True
            print(f"FAIL: {name}\n  " + "\n  ".join(run.failures))
        else:
            print(f"PASS: {name}")
    if failed:
        sys.exit(1)


if __name__ == "__main__":
    main()
