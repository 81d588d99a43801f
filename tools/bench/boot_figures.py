#!/usr/bin/env python3
"""Figures of the boot-loader road with a kernel-sized ARM-code payload.

    boot_figures.py BUILD_DIR

Prints: instructions from image entry to kernel entry (QEMU -icount shift=0,
where the generic timer advances one tick per 16 instructions from reset),
the image's overhead (file size minus payload bytes), and the decoder's heap
bytes (read under gdb at xz_dec_end, before it releases its blocks).
"""
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "qemu"))
sys.path.insert(0, str(ROOT / "tools"))
from elf_symbols import symbol_address  # noqa: E402
from gdb_driver import Stop, run_under_gdb  # noqa: E402
from inspect_image import inspect  # noqa: E402
from qemu_boot import BOARDS, Load, boot  # noqa: E402

PAYLOAD_BYTES = 25799444
INSTRUCTIONS_PER_TICK = 16


def build(build_dir, kernel, out):
    subprocess.run([sys.executable, str(ROOT / "tools" / "build_image.py"), "--config",
                    str(build_dir / "image" / "startup" / "image_builder.json"), "--kernel", kernel,
                    "--zero-fill", "4096", "--out", out], check=True, stdout=subprocess.DEVNULL)


def main():
    build_dir = pathlib.Path(sys.argv[1]).resolve()
    kernels = build_dir / "image" / "tests" / "test_kernel"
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
            facts = inspect(f.read(), quiet=True)

        result = boot(BOARDS["virt"], kernel=image, extra_args=["-icount", "shift=0"], timeout=1800)
        report = result.report()
        if report["crc"] != "good":
            sys.exit("boot_figures: the kernel's CRC is wrong")
        ticks = report.number("cntpct")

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

    print(f"kernel (test kernel + ARM code)     {PAYLOAD_BYTES} bytes")
    print(f"payload (XZ stream)                 {facts['payload']} bytes")
    print(f"image file                          {facts['file']} bytes")
    print(f"image overhead (file - payload)     {facts['file'] - facts['payload']} bytes")
    print(f"entry to kernel, generic timer      {ticks} ticks")
    print(f"entry to kernel, instructions       about {ticks * INSTRUCTIONS_PER_TICK} "
          f"({ticks * INSTRUCTIONS_PER_TICK / PAYLOAD_BYTES:.1f} per output byte)")
    print(f"decoder heap in use at xz_dec_end   {heap_bytes} bytes")


if __name__ == "__main__":
    main()
