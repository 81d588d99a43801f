"""Runs the cache harness on one emulated board and checks what the cache
routines did there: no exception, the held registers kept, SCTLR after each
of start_caches, clean_caches_range (flag clear, then set) and stop_caches,
and page_directory as the flat section map the processor's row writes.

    python3 run_cache_harness.py --elf cache_harness.elf --bin cache_harness.bin BOARD
    python3 run_cache_harness.py ... --far BOARD        (harness built 256 MiB below its destination)
    python3 run_cache_harness.py ... --undefined BOARD  (harness built to hit an undefined instruction)

The row the board's processor takes is stated per board and checked
against the table read out of the harness ELF, which then names the
routines whose effects are expected.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpu_cache_table import first_match, read_rows  # noqa: E402
from elf_image import ElfImage  # noqa: E402

TIMEOUT_SECONDS = 60
PAGE_DIRECTORY_BYTES = 0x4000
RECORD_FIELDS = ("magic", "midr", "load_address", "kernel_destination", "sctlr_entry", "sctlr_start",
                 "sctlr_clean", "sctlr_clean_flag", "sctlr_stop")
RECORD_MAGIC = 0x52484351
EXIT_UNDEFINED = 3


@dataclass
class Board:
    args: list
    row: int
    load_address: int           # where the emulator's -kernel puts the harness
    # Flash at address 0: the harness's own copy there provides the vectors.
    harness_at_zero: bool = False
    far_args: list = field(default_factory=list)


BOARDS = {
    "versatilepb": Board(["-M", "versatilepb"], row=5, load_address=0x10000),
    "realview-eb-arm1136": Board(["-M", "realview-eb", "-cpu", "arm1136"], row=16, load_address=0x10000),
    # ARM1176 is ARMv6 but identifies itself by the CPUID scheme.
    "raspi0": Board(["-M", "raspi0", "-m", "512"], row=17, load_address=0x10000),
    "collie": Board(["-M", "collie", "-m", "512"], row=8, load_address=0xC0010000, harness_at_zero=True),
    "virt-cortex-a15": Board(["-M", "virt", "-cpu", "cortex-a15", "-net", "none"], row=17,
                             load_address=0x40010000, far_args=["-m", "1024"]),
    "virt-cortex-a7": Board(["-M", "virt", "-cpu", "cortex-a7", "-net", "none"], row=17, load_address=0x40010000),
    "realview-pb-a8": Board(["-M", "realview-pb-a8"], row=17, load_address=0x70010000),
    "vexpress-a9": Board(["-M", "vexpress-a9"], row=17, load_address=0x60010000),
}

# What each turn-on routine makes of SCTLR, and the flags of its sections.
SCTLR_M, SCTLR_A, SCTLR_C, SCTLR_W, SCTLR_CP15BEN = 1 << 0, 1 << 1, 1 << 2, 1 << 3, 1 << 5
SCTLR_I, SCTLR_U, SCTLR_TRE = 1 << 12, 1 << 22, 1 << 28
TURN_ON = {
    "turn_on_v4_mmu": (lambda s: s | 0x5030 | 0xD, 0x1E),
    "turn_on_v6_mmu": (lambda s: (s & ~SCTLR_A | SCTLR_U) | 0x5030 | 0xD, 0x1E),
    "turn_on_fa526_mmu": (lambda s: s | SCTLR_I | 0xD, 0x1E),
    "turn_on_v7_mmu": (lambda s: (s | SCTLR_CP15BEN) & ~(SCTLR_TRE | SCTLR_A) | 0x5000 | 0x3C | SCTLR_U | SCTLR_M,
                       0x0E),
}
TURN_OFF = {
    "turn_off_v4_mmu": lambda s: s & ~(SCTLR_M | SCTLR_C | SCTLR_W),
    "turn_off_v7_mmu": lambda s: s & ~(SCTLR_M | SCTLR_C),
}


def expected_page_directory(kernel_destination, flags, running_code):
    table_at = ((kernel_destination - 0x4000) & 0xFFFFFFFF) & ~0x3FFF
    window = table_at & ~0x3FFFF
    window_end = (window + 0x10000000) & 0xFFFFFFFF
    entries = []
    for i in range(4096):
        base = i << 20
        entries.append(base | 0xC02 | (flags if window <= base < window_end else 0x10))
    section = running_code >> 20
    for i in (section, section + 1):
        if i < 4096:
            entries[i] = (i << 20) | 0xC00 | flags | 0x4
    return entries


def describe_differences(got, want, limit=8):
    lines = [f"  entry 0x{i:03x}: 0x{g:08x}, expected 0x{w:08x}"
             for i, (g, w) in enumerate(zip(got, want)) if g != w]
    more = f"\n  ... and {len(lines) - limit} more" if len(lines) > limit else ""
    return "\n".join(lines[:limit]) + more


def run_qemu(board, image, far):
    args = ["qemu-system-arm", *board.args, *(board.far_args if far else []),
            "-nographic", "-monitor", "none", "-serial", "null", "-semihosting", "-kernel", image]
    if board.harness_at_zero:
        args += ["-device", f"loader,file={image},addr=0,force-raw=on"]
    with tempfile.TemporaryDirectory(prefix="cache_harness.") as work:
        env = dict(os.environ, QEMU_AUDIO_DRV="none")
        try:
            done = subprocess.run(args, cwd=work, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                  text=True, timeout=TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired as e:
            out = (e.stdout or b"").decode(errors="replace") + (e.stderr or b"").decode(errors="replace")
            sys.exit(f"FAIL: no exit within {TIMEOUT_SECONDS} s\n{' '.join(args)}\n{out}")
        output_file = os.path.join(work, "cache_harness.out")
        data = open(output_file, "rb").read() if os.path.exists(output_file) else b""
    return done.returncode, done.stdout + done.stderr, data, " ".join(args)


def check_undefined(elf, board, image):
    status, output, _, command = run_qemu(board, image, far=False)
    print(output)
    if status != EXIT_UNDEFINED:
        sys.exit(f"FAIL: exit status {status}, expected {EXIT_UNDEFINED} from the undefined-instruction "
                 f"handler\n{command}")
    probe = board.load_address + elf.address("cache_harness_undefined_probe")
    if f"undefined instruction at 0x{probe:08x}" not in output:
        sys.exit(f"FAIL: no report of the undefined instruction at 0x{probe:08x}")
    print("PASS: the undefined instruction was reported at its address")


def check_run(elf, board, image, far):
    status, output, data, command = run_qemu(board, image, far)
    print(output)
    failures = []
    if status != 0:
        sys.exit(f"FAIL: exit status {status}\n{command}")
    if len(data) != 2 * PAGE_DIRECTORY_BYTES + 4 * len(RECORD_FIELDS):
        sys.exit(f"FAIL: cache_harness.out holds {len(data)} bytes")
    after_start = list(struct.unpack_from("<4096I", data, 0))
    at_end = list(struct.unpack_from("<4096I", data, PAGE_DIRECTORY_BYTES))
    record = dict(zip(RECORD_FIELDS, struct.unpack_from(f"<{len(RECORD_FIELDS)}I", data, 2 * PAGE_DIRECTORY_BYTES)))
    if record["magic"] != RECORD_MAGIC or record["load_address"] != board.load_address:
        sys.exit("FAIL: the record's magic or load address is wrong")
    print(" ".join(f"{k}=0x{v:08x}" for k, v in record.items() if k != "magic"))

    row = first_match(read_rows(elf), record["midr"])
    print(f"row {row.index}: {row.on}, {row.off}, {row.clean}")
    if row.index != board.row:
        failures.append(f"MIDR 0x{record['midr']:08x} takes row {row.index}, the board's processor row {board.row}")
    if row.on not in TURN_ON or row.off not in TURN_OFF:
        sys.exit(f"FAIL: no expectations for {row.on} / {row.off}" + "".join("\n  " + f for f in failures))
    sctlr_on, flags = TURN_ON[row.on]
    want_start = sctlr_on(record["sctlr_entry"]) & 0xFFFFFFFF
    want_stop = TURN_OFF[row.off](want_start)
    for name, got, want in [("start_caches", record["sctlr_start"], want_start),
                            ("clean_caches_range", record["sctlr_clean"], want_start),
                            ("clean_caches_range, caches not yet on", record["sctlr_clean_flag"], want_start),
                            ("stop_caches", record["sctlr_stop"], want_stop)]:
        if got != want:
            failures.append(f"SCTLR after {name}: 0x{got:08x}, expected 0x{want:08x}")

    running_code = record["load_address"] + elf.address("write_identity_sections")
    window = ((record["kernel_destination"] - 0x4000) & ~0x3FFF) & ~0x3FFFF
    outside = not window <= running_code < window + 0x10000000
    if far and not outside:
        failures.append("the far build's code lies inside the cacheable window")
    print(f"page_directory below 0x{record['kernel_destination']:08x}, window from 0x{window:08x}, "
          f"running code at 0x{running_code:08x} ({'outside' if outside else 'inside'} the window)")
    want_table = expected_page_directory(record["kernel_destination"], flags, running_code)
    if after_start != want_table:
        failures.append("page_directory after start_caches:\n" + describe_differences(after_start, want_table))
    if at_end != after_start:
        failures.append("page_directory changed after start_caches:\n" + describe_differences(at_end, after_start))
    if failures:
        sys.exit("FAIL:\n" + "\n".join(failures) + f"\n{command}")
    print(f"PASS: {row.on}, {row.clean} and {row.off} as the processor's row says")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--far", action="store_true")
    parser.add_argument("--undefined", action="store_true")
    parser.add_argument("board", choices=sorted(BOARDS))
    options = parser.parse_args()
    elf = ElfImage(options.elf)
    board = BOARDS[options.board]
    if options.undefined:
        check_undefined(elf, board, os.path.abspath(options.bin))
    else:
        check_run(elf, board, os.path.abspath(options.bin), options.far)


if __name__ == "__main__":
    main()
