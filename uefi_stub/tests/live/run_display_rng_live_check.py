#!/usr/bin/env python3
"""Boots the display, random-seed and key-wait live check under QEMU with
real firmware, with a random-number device and, for edk2, a ramfb display,
and compares the "live:" lines it prints with what that firmware must give.
"""
import argparse
import re
import tempfile

from run_live_check import boot, report_verdict

DEVICES = {
    "edk2": ["-device", "ramfb", "-device", "virtio-rng-pci"],
    "uboot": ["-device", "virtio-rng-pci"],
}
COMMON = [
    r"live: secure boot state=2",
    r"live: rng read status=0x0 nonzero=1",
    # Neither firmware has a "RandomSeed" variable: the protocol's 32 bytes alone.
    r"live: rng seed status=0x0 size=32",
    # Nobody types: the timer ends the wait.
    r"live: key wait status=0x80000012",
    r"live: done",
]
EXPECTED = {
    # ramfb: 640x480, 800x600 (current), 1024x768, all BGR with no padding.
    "edk2": COMMON + [
        r"live: graphics probe=0x80000005",
        r"Available graphics modes are 0-2",
        r"Mode   0   : Resolution 640x480-bgr",
        r"Mode   1 \* : Resolution 800x600-bgr",
        r"Mode   2   : Resolution 1024x768-bgr",
        r"live: list status=0x0 800x600 bpp=32 line=3200 flags=1 type=0x70 installed=1",
        r"live: auto status=0x0 1024x768 bpp=32 line=4096 flags=1 type=0x70 installed=1",
    ],
    "uboot": COMMON + [
        r"live: graphics probe=0x8000000e",
    ],
}
REFUSED = [r".*ERROR.*", r".*WARNING.*"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--firmware", choices=sorted(EXPECTED), required=True)
    parser.add_argument("--efi", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        status, output = boot(args.firmware, args.efi, work, devices=DEVICES[args.firmware])
    lines = [line.rstrip("\r") for line in output.splitlines()]
    wrong = [f"no line matches {pattern}" for pattern in EXPECTED[args.firmware]
             if not any(re.fullmatch(pattern, line) for line in lines)]
    wrong += [f"unexpected line: {line}" for line in lines
              if line.startswith(("live:", "EFI stub:")) and any(re.fullmatch(p, line) for p in REFUSED)]
    report_verdict(output, status, wrong)


if __name__ == "__main__":
    main()
