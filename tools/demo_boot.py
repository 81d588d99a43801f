#!/usr/bin/env python3
"""Boots a boot image around the test kernel under QEMU and shows, at a
glance, how the kernel was entered.

    demo_boot.py IMAGE
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "qemu"))
from qemu_boot import BOARDS, ReportError, boot  # noqa: E402

MODES = {0x10: "user", 0x11: "FIQ", 0x12: "IRQ", 0x13: "supervisor", 0x17: "abort", 0x1A: "hypervisor",
         0x1B: "undefined", 0x1F: "system"}


def main():
    image = sys.argv[1]
    board = BOARDS["virt"]
    print(f"Booting {image} under qemu-system-arm -M {board.machine} -cpu {board.cpu} -m {board.memory} -kernel")
    result = boot(board, kernel=image, timeout=120)
    try:
        r = result.report()
    except ReportError as e:
        print(f"demo: the kernel did not report:\n{e}", file=sys.stderr)
        sys.exit(1)
    cpsr, sctlr = r.number("cpsr"), r.number("sctlr")
    masks = [name for bit, name in ((0x80, "IRQ"), (0x40, "FIQ"), (0x100, "asynchronous aborts")) if cpsr & bit]
    pc = r.number("pc")
    rows = [
        ("kernel entered at", f"{pc:#010x} (RAM start {board.ram_base:#x} + {pc - board.ram_base:#x})"),
        ("r0 / r1 / r2", f"{r['r0']} / {r['r1']} / {r['r2']}"),
        ("device tree in r2", f"{r['dtb']}" + (f", {int(r['dtb_totalsize'], 16)} bytes" if r.get("dtb") == "yes"
                                                else "")),
        ("processor mode", f"{MODES.get(cpsr & 0x1F, hex(cpsr & 0x1F))}, masked: {', '.join(masks) or 'nothing'}"),
        ("MMU / data cache", f"{'on' if sctlr & 1 else 'off'} / {'on' if sctlr & 4 else 'off'} "
                             f"(SCTLR {r['sctlr']}; instruction cache {'on' if sctlr & 0x1000 else 'off'})"),
        ("kernel image CRC32", f"{r['crc']} ({r['crc_computed']} over {int(r['image_bytes'], 16)} bytes)"),
        ("timer count at entry", r.get("cntpct", "none")),
    ]
    width = max(len(k) for k, _ in rows)
    for k, v in rows:
        print(f"  {k:<{width}}  {v}")
    ok = result.status == 0 and r["crc"] == "good"
    print("demo: the kernel booted and checked itself" if ok else f"demo: FAILED (QEMU status {result.status})")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
