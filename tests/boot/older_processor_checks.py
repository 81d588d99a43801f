#!/usr/bin/env python3
"""The whole image on processors older than ARMv7, started by QEMU's own loader.

    older_processor_checks.py BUILDER_CONFIG KERNEL_DIR [unittest arguments]

QEMU loads the image at RAM start + 0x10000 and passes a tag list at RAM
start + 0x100 (a tree only with -dtb). Every check reads the test kernel's
report, which arrives through semihosting on every board.
"""
import sys
import tempfile
import unittest
from dataclasses import dataclass

import road_checks as road
from road_checks import assert_plain_hand_over, expected_page_directory, offset_of, test_kernel
from gdb_driver import Stop, run_under_gdb  # road_checks puts tests/qemu on the path
from qemu_boot import BOARDS, Board, boot

QEMU_LOAD_OFFSET = 0x10000
TAG_LIST_OFFSET = 0x100
KERNEL_OFFSET = 0x8000
SCTLR_I = 0x1000
# The low bits of a cacheable section entry that the processor's row of the
# cache table writes: the ARMv4/ARMv5 format, or that of the ARMv7 turn-on,
# which serves every processor with the CPUID scheme.
CACHED_V4, CACHED_V7 = 0xC1E, 0xC0E


@dataclass(frozen=True)
class OlderBoard:
    what: str
    board: Board
    machine_type: int  # what QEMU's loader passes in r1
    cached: int


OLDER_BOARDS = [
    OlderBoard("versatilepb, ARM926EJ-S", BOARDS["versatilepb"], 0x183, CACHED_V4),
    OlderBoard("mainstone, PXA270 (XScale)", BOARDS["mainstone"], 0x196, CACHED_V4),
    OlderBoard("z2, PXA270 (XScale)", BOARDS["z2"], 0x6DD, CACHED_V4),
    OlderBoard("realview-eb, ARM1136", BOARDS["realview-eb-arm1136"], 0x33B, CACHED_V4),
    OlderBoard("kzm, ARM1136", BOARDS["kzm"], 0x6BA, CACHED_V4),
    OlderBoard("realview-eb, ARM1176", BOARDS["realview-eb-arm1176"], 0x33B, CACHED_V7),
    OlderBoard("raspi0, ARM1176", BOARDS["raspi0"], 0xC42, CACHED_V7),
    OlderBoard("realview-eb-mpcore, ARM11 MPCore", BOARDS["realview-eb-mpcore"], 0x33B, CACHED_V7),
]


class TagListBoots(unittest.TestCase):
    """No tree in r2: the RAM-start guess (the image's address rounded down
    to 2 MiB) stands, and the kernel goes 0x8000 above it."""

    def check_report(self, row, report):
        ram = row.board.ram_base
        assert_plain_hand_over(self, report, ram + KERNEL_OFFSET, row.machine_type, ram + TAG_LIST_OFFSET)
        self.assertEqual("no", report["dtb"])
        self.assertTrue(report.number("sctlr") & SCTLR_I, "the instruction cache stays as it was turned on")
        self.assertEqual(expected_page_directory(ram, cached=row.cached), report.all("pgd"))

    def test_small_kernel_stays_in_place(self):
        image = road.build_image("small.img", test_kernel())
        for row in OLDER_BOARDS:
            with self.subTest(row.what):
                result = boot(row.board, kernel=image, timeout=60)
                self.check_report(row, result.report())
                self.assertEqual(0, result.status, result.describe())

    def test_1_mib_kernel_moves_the_image(self):
        # Loaded 0x8000 above the kernel's destination, the image lies over
        # any kernel above 32 KiB and must move above it first.
        image = road.build_image("moves.img", test_kernel("test_kernel_1m.bin"))
        for row in OLDER_BOARDS:
            with self.subTest(row.what):
                move = row.board.ram_base + QEMU_LOAD_OFFSET + offset_of(image, "self_move_above_kernel")
                run = run_under_gdb(row.board, kernel=image, stops=[Stop(move)], timeout=60)
                self.assertTrue(any(s.address == move for s in run.stops), run.describe())
                self.check_report(row, run.qemu.report())


class TreeBoots(unittest.TestCase):
    """With -dtb QEMU's loader passes a tree; its usable memory from 2 MiB on
    moves the RAM start there, read through libfdt on the older processor."""

    def test_usable_memory_range_moves_the_ram_start(self):
        image = road.build_image("tree.img", test_kernel())
        tree = road.compile_tree("usable_from_0x200000")
        for row in (OLDER_BOARDS[0], OLDER_BOARDS[3], OLDER_BOARDS[6]):
            with self.subTest(row.what):
                result = boot(row.board, kernel=image, extra_args=["-dtb", tree], timeout=60)
                report = result.report()
                assert_plain_hand_over(self, report, 0x00200000 + KERNEL_OFFSET, row.machine_type,
                                       report.number("r2"))
                self.assertEqual("yes", report["dtb"])
                # The image still runs where QEMU put it, below the window.
                running = (QEMU_LOAD_OFFSET + offset_of(image, "write_identity_sections")) >> 20
                self.assertEqual(expected_page_directory(0x00200000, [running], row.cached), report.all("pgd"))


def main():
    road.CONFIG, road.KERNEL_DIR = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    with tempfile.TemporaryDirectory(prefix="quarn-older-") as work:
        road.WORK = work
        program = unittest.main(verbosity=2, exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
