#!/usr/bin/env python3
"""Figures of the boot-loader road with a kernel-sized ARM-code payload.

    boot_figures.py BUILD_DIR

Prints:
- instructions from image entry to kernel entry (QEMU -icount
  shift=0,sleep=off, where the generic timer advances one tick per 16
  instructions from reset; without sleep=off real time creeps in);
- their split: the image build's decoder runs the same XZ stream in a
  bare-metal harness (build/image/xz/bench/image/xz_qemu_bench.bin) that
  counts retired instructions with the PMU around the whole call and around
  a second CRC32 pass and a second filter pass over the output in the
  decoder's own pieces; LZMA is the call minus those two passes (it holds the
  stream, block and index parsing too, a few thousand instructions), and
  "outside the decoder" is the road minus the call;
- the image's overhead (file size minus XZ stream) by part, from the link
  map: header page, code per folder, read-only data, writable data, fill;
- the decoder's heap in use at xz_dec_end (under gdb, in the image) and its
  stack depth in the call (painted stack in the harness).
"""
import collections
import os
import pathlib
import re
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "qemu"))
sys.path.insert(0, str(ROOT / "tools"))
from elf_symbols import symbol_address  # noqa: E402
from gdb_driver import Stop, run_under_gdb  # noqa: E402
from inspect_image import inspect  # noqa: E402
from qemu_boot import BOARDS, Load, boot  # noqa: E402

PAYLOAD_BYTES = 25799444
INSTRUCTIONS_PER_TICK = 16
ICOUNT = ["-icount", "shift=0,sleep=off"]
BENCH_RECORD_ADDRESS = 0x41000000  # as xz/bench/image/qemu_bench.cpp reads it
RECORD_MAGIC = 0x54515A58


def build(build_dir, kernel, out):
    subprocess.run([sys.executable, str(ROOT / "tools" / "build_image.py"), "--config",
                    str(build_dir / "image" / "startup" / "image_builder.json"), "--kernel", kernel,
                    "--zero-fill", "4096", "--out", out], check=True, stdout=subprocess.DEVNULL)


MAP_LINE = re.compile(r"^\s*([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+(\d+)\s(.*)$")


def owner(path, image_build):
    """The part of the tree an input file comes from."""
    if "-libfdt/" in path:  # the unpacked Debian build, armel or armhf
        return "libfdt"
    rel = os.path.relpath(path, image_build)
    return rel.split(os.sep, 1)[0]


def overhead_parts(map_path, image_build):
    """Bytes per part of the loaded image (everything but BSS and the stack)."""
    parts = collections.Counter()
    out_section = None
    with open(map_path) as f:
        next(f)
        for line in f:
            m = MAP_LINE.match(line)
            if not m:
                continue
            size = int(m.group(3), 16)
            rest = m.group(5)
            column = len(rest) - len(rest.lstrip(" "))
            name = rest.strip()
            if column < 8 and name.startswith("."):
                out_section = name.split()[0]
                continue
            if column < 8 or column >= 16 or ":(" not in name or size == 0:
                continue
            section = name[name.rindex(":(") + 2:-1]
            path = name[:name.rindex(":(")]
            if out_section == ".text":  # the header page (.head) is counted whole in main
                if section.startswith(".payload"):
                    parts["payload section"] += size
                elif section.startswith(".rodata") or path == "<internal>":  # merged strings
                    parts["read-only data"] += size
                else:
                    parts["code: " + owner(path, image_build)] += size
            elif out_section == ".data":
                parts["writable data (.data, GOT)"] += size
    return parts


def main():
    build_dir = pathlib.Path(sys.argv[1]).resolve()
    kernels = build_dir / "image" / "tests" / "test_kernel"
    harness = build_dir / "image" / "xz" / "bench" / "image" / "xz_qemu_bench.bin"
    arm_code = build_dir / "bench" / "arm_code.bin"
    subprocess.run(["bash", str(ROOT / "tools" / "bench" / "arm_code_payload.sh"), str(arm_code)], check=True)
    with tempfile.TemporaryDirectory(prefix="quarn-bench-") as work:
        kernel = os.path.join(work, "kernel.bin")
        subprocess.run([sys.executable, str(ROOT / "tests" / "test_kernel" / "finish_kernel.py"),
                        str(kernels / "test_kernel.raw"), kernel, "--size", str(PAYLOAD_BYTES),
                        "--pad-file", str(arm_code)], check=True)
        image = os.path.join(work, "boot.img")
        build(build_dir, kernel, image)
        with open(image, "rb") as f:
            image_bytes = f.read()
        facts = inspect(image_bytes, quiet=True)
        parts = overhead_parts(image + ".map", build_dir / "image")

        # The harness decodes the image's own stream.
        stream = image_bytes[facts["payload_start"]:facts["payload_start"] + facts["payload"]]
        kernel_bytes = open(kernel, "rb").read()
        record = os.path.join(work, "bench.record")
        with open(record, "wb") as f:
            f.write(struct.pack("<4I", RECORD_MAGIC, len(stream), len(kernel_bytes), zlib.crc32(kernel_bytes)))
            f.write(stream)
            f.write(struct.pack("<I", len(kernel_bytes)))

        result = boot(BOARDS["virt"], kernel=image, extra_args=ICOUNT, timeout=1800)
        report = result.report()
        if report["crc"] != "good":
            sys.exit("boot_figures: the kernel's CRC is wrong")
        ticks = report.number("cntpct")

        bench = boot(BOARDS["virt"], kernel=str(harness), loads=[Load(record, BENCH_RECORD_ADDRESS)],
                     extra_args=ICOUNT, timeout=1800)
        if bench.status != 0:
            sys.exit(f"boot_figures: the decoder harness failed\n{bench.describe()}")
        counts = {k: int(v, 16) for k, _, v in
                  (line.partition("=") for line in bench.semihosting.splitlines() if "=" in line)}

        # Heap use: a small kernel, so the image stays where QEMU put it.
        small = os.path.join(work, "small.img")
        build(build_dir, str(kernels / "test_kernel.bin"), small)
        base = 0x40010000
        elf = small + ".elf"
        end = base + symbol_address(elf, "xz_dec_end")
        heap_start = base + symbol_address(elf, "heap_start")
        heap_cursor = base + symbol_address(elf, "heap_cursor")
        run = run_under_gdb(BOARDS["virt"], kernel=small, timeout=120,
                            stops=[Stop(end, words=(("start", f"{heap_start:#x}", 1), ("cursor", f"{heap_cursor:#x}", 1)))])
        stop = run.stop_at(end)
        heap_bytes = stop.words["cursor"][0] - stop.words["start"][0]

    road = ticks * INSTRUCTIONS_PER_TICK
    n = counts["output_bytes"]
    decoder = counts["xz_dec_run"]
    crc = counts["crc32"]
    flt = counts["branch_filter"]
    lzma = decoder - crc - flt
    outside = road - decoder

    def row(label, value):
        print(f"  {label:<32}{value:>14,}  {value / PAYLOAD_BYTES:6.2f} per byte  {100 * value / road:5.1f} %")

    overhead = facts["file"] - facts["payload"]
    print(f"kernel (test kernel + ARM code)     {PAYLOAD_BYTES} bytes")
    print(f"payload (XZ stream)                 {facts['payload']} bytes")
    print(f"image file                          {facts['file']} bytes")
    print(f"image overhead (file - payload)     {overhead} bytes")
    header = 0x1000
    listed = header + sum(v for k, v in parts.items() if k != "payload section")
    print(f"  {'header page':<32}{header:>8}")
    for key in sorted(k for k in parts if k.startswith("code: ")):
        print(f"  {key:<32}{parts[key]:>8}")
    for key in ("read-only data", "writable data (.data, GOT)"):
        print(f"  {key:<32}{parts[key]:>8}")
    print(f"  {'alignment fill, size word':<32}{overhead - listed:>8}")
    print(f"entry to kernel, generic timer      {ticks} ticks")
    print(f"entry to kernel, instructions       about {road} ({road / PAYLOAD_BYTES:.1f} per output byte)")
    if n != PAYLOAD_BYTES:
        print(f"  (the harness decoded {n} bytes)")
    row("LZMA (and stream parsing)", lzma)
    row("CRC32", crc)
    row("ARM branch filter", flt)
    row("outside the decoder", outside)
    print(f"xz_crc32_init                       {counts['crc32_init']} instructions")
    print(f"decoder heap in use at xz_dec_end   {heap_bytes} bytes (harness peak {counts['heap_peak']})")
    print(f"decoder stack depth in xz_dec_run   {counts['stack_depth']} bytes")


if __name__ == "__main__":
    main()
