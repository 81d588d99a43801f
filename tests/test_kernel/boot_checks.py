#!/usr/bin/env python3
"""The test kernel on its own under QEMU, without a boot image around it.

    boot_checks.py KERNEL_DIR [unittest arguments, e.g. KernelBoot.test_boards]

KERNEL_DIR holds test_kernel.bin, test_kernel.elf and the padded kernels.
QUARN_TEST_KERNEL_1M_SIZE and QUARN_TEST_KERNEL_25M_SIZE, when set, give the
sizes the build was asked for (a number, or +N after the kernel).
"""
import os
import pathlib
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "qemu"))
from elf_symbols import symbol_address  # noqa: E402
from gdb_driver import Stop, run_under_gdb  # noqa: E402
from qemu_boot import BOARDS, Load, boot  # noqa: E402

KERNEL_DIR = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else ".")
FIXTURES = pathlib.Path(__file__).resolve().parent / "fixtures"
CRC32_OFFSET, HEADER_END = 12, 16
MODE_SVC, MODE_HYP = 0x13, 0x1A
QEMU_LOAD_OFFSET = 0x10000  # where -kernel puts a raw image above the RAM base


def kernel(name="test_kernel.bin"):
    return str(KERNEL_DIR / name)


def crc_of_file(path):
    data = pathlib.Path(path).read_bytes()
    return zlib.crc32(data[HEADER_END:], zlib.crc32(data[:CRC32_OFFSET]))


def expected_size(size_text, default):
    size_text = size_text or default
    if size_text.startswith("+"):
        return os.path.getsize(kernel()) + int(size_text[1:], 0)
    return int(size_text, 0)


def section_table(entry_for_index):
    return b"".join(struct.pack("<I", entry_for_index(i)) for i in range(4096))


class KernelBoot(unittest.TestCase):
    maxDiff = None

    def check_common(self, result, path=kernel()):
        """What every good run shows, whatever the board."""
        self.assertEqual(result.status, 0, result.describe())
        report = result.report()
        self.assertEqual(report["r0"], "0x00000000")
        cpsr = report.number("cpsr")
        self.assertEqual(cpsr & 0xE0, 0xC0, f"IRQ and FIQ masked, ARM state: {cpsr:#x}")
        self.assertEqual(report.number("sctlr") & 0x5, 0, "MMU and data cache off")
        self.assertEqual(report["crc"], "good")
        self.assertEqual(report.number("image_bytes"), os.path.getsize(path))
        self.assertEqual(report.number("crc_embedded"), crc_of_file(path))
        self.assertEqual(report.number("pgd_base"), (report.number("pc") - 0x4000) & ~0x3FFF)
        return report

    def test_boards(self):
        # board, mode, tree in r2 (else a tag list at RAM + 0x100), generic timer, r1
        cases = [
            ("virt", MODE_SVC, True, True, 0xFFFFFFFF),
            ("virt-hyp", MODE_HYP, True, True, 0xFFFFFFFF),
            ("vexpress-a9", MODE_SVC, False, False, 0x8E0),
            ("realview-pb-a8", MODE_SVC, False, False, 0x769),
            ("realview-pbx-a9", MODE_SVC, False, False, 0x76D),
            # Built for ARMv5TE, the kernel runs on the older processors too.
            ("versatilepb", MODE_SVC, False, False, 0x183),
            ("mainstone", MODE_SVC, False, False, 0x196),
            ("realview-eb-arm1136", MODE_SVC, False, False, 0x33B),
            ("realview-eb-arm1176", MODE_SVC, False, False, 0x33B),
            ("raspi0", MODE_SVC, False, False, 0xC42),
            ("realview-eb-mpcore", MODE_SVC, False, False, 0x33B),
        ]
        for name, mode, tree, timer, r1 in cases:
            with self.subTest(board=name):
                board = BOARDS[name]
                result = boot(board, kernel=kernel())
                report = self.check_common(result)
                self.assertEqual(report.number("pc"), board.ram_base + QEMU_LOAD_OFFSET)
                self.assertEqual(report.number("r1"), r1)
                self.assertEqual(report.number("cpsr") & 0x1F, mode)
                self.assertEqual("hsctlr" in report and "hvbar" in report, mode == MODE_HYP)
                self.assertEqual(report["cntpct"] != "none", timer)
                if timer:
                    self.assertRegex(report["cntpct"], r"^0x[0-9a-f]{16}$")
                if tree:
                    self.assertEqual(report["dtb"], "yes")
                    self.assertEqual(report["dtb_magic"], "0xd00dfeed")
                    self.assertEqual(report["dtb_totalsize"], "0x00100000")
                    self.assertEqual(report["uart"], "0x09000000")
                    # The same report, byte for byte, on the UART the tree names.
                    self.assertEqual(result.report("serial").as_text(), report.as_text())
                else:
                    self.assertEqual(report.number("r2"), board.ram_base + 0x100)
                    self.assertEqual(report["dtb"], "no")
                    self.assertNotIn("dtb_totalsize", report)
                    self.assertEqual(report["uart"], "none")
                    self.assertEqual(result.serial, "")

    def test_padded_kernels(self):
        for name, size_text, default in [
            ("test_kernel_1m.bin", os.environ.get("QUARN_TEST_KERNEL_1M_SIZE"), "1048576"),
            ("test_kernel_25m.bin", os.environ.get("QUARN_TEST_KERNEL_25M_SIZE"), "26214400"),
        ]:
            with self.subTest(kernel=name):
                self.assertEqual(os.path.getsize(kernel(name)), expected_size(size_text, default))
                self.check_common(boot(BOARDS["virt"], kernel=kernel(name)), kernel(name))

    def test_one_wrong_byte_fails_the_run(self):
        original = pathlib.Path(kernel("test_kernel_1m.bin")).read_bytes()
        # The magic (never executed, before the CRC word), the middle of the
        # padding and the last byte of the file.
        with tempfile.TemporaryDirectory() as folder:
            for offset in (4, 0x80000, len(original) - 1):
                with self.subTest(offset=hex(offset)):
                    damaged = os.path.join(folder, "damaged.bin")
                    data = bytearray(original)
                    data[offset] ^= 0x01
                    pathlib.Path(damaged).write_bytes(data)
                    result = boot(BOARDS["virt"], kernel=damaged)
                    self.assertEqual(result.status, 1, result.describe())
                    report = result.report()
                    self.assertEqual(report["crc"], "bad")
                    self.assertEqual(report.number("crc_computed"), crc_of_file(damaged))
                    self.assertNotEqual(report["crc_computed"], report["crc_embedded"])

    def test_placed_anywhere_with_a_section_table_below(self):
        board = BOARDS["virt"]
        load = 0x40308000
        table = load - 0x4000
        window = range(0x403, 0x503)  # 256 MiB cacheable from the table's 256 KiB block

        def entry(i):
            if i == 0x800:
                return 0x12300C12  # maps another address
            return i << 20 | (0xC0E if i in window else 0xC12)

        with tempfile.TemporaryDirectory() as folder:
            table_file = os.path.join(folder, "table.bin")
            pathlib.Path(table_file).write_bytes(section_table(entry))
            saved = load + symbol_address(kernel("test_kernel.elf"), "report_entry_state")
            run = run_under_gdb(board, loads=[Load(kernel(), load), Load(table_file, table)],
                                registers={"cpsr": 0x1D3, "r0": 0, "r1": 0x12345678, "r2": 0, "pc": load},
                                stops=[Stop(saved, words=[("state", "$r0", 11)])])
            self.assertTrue(run.finished, run.describe())
            state = run.stop_at(saved)
            r0, r1, r2, cpsr, sctlr, id_pfr1, cnt_low, cnt_high, hsctlr, hvbar, pc = state.words["state"]
            self.assertEqual((r0, r1, r2, cpsr, pc), (0, 0x12345678, 0, 0x1D3, load))
            end = load + os.path.getsize(kernel())
            self.assertEqual(state.registers["r0"], (end + 7) & ~7, "entry state right after the file")
            self.assertLess(state.registers["sp"] - end, 0x800, "everything written stays within 2 KiB of the end")
            report = self.check_common(run.qemu)
            self.assertEqual(report.number("pc"), load)
            self.assertEqual(report["r1"], "0x12345678")
            self.assertEqual(report["dtb"], "no")
            self.assertEqual(report.number("pgd_base"), table)
            self.assertEqual(report["pgd_sections"], "yes")
            self.assertEqual(report.all("pgd"), [
                "0x000-0x402:0xc12:id", "0x403-0x502:0xc0e:id", "0x503-0x7ff:0xc12:id",
                "0x800-0x800:0xc12:other", "0x801-0xfff:0xc12:id"])
            self.assertEqual(report["pgd_runs"], "0x00000005")

    def test_garbage_below_is_summarised_in_bounded_lines(self):
        load = 0x40308000
        with tempfile.TemporaryDirectory() as folder:
            garbage = os.path.join(folder, "garbage.bin")
            pathlib.Path(garbage).write_bytes(random.Random(1).randbytes(0x4000))
            run = run_under_gdb(BOARDS["virt"], loads=[Load(kernel(), load), Load(garbage, load - 0x4000)],
                                registers={"cpsr": 0x1D3, "r0": 0, "r1": 0, "r2": 0, "pc": load})
            report = self.check_common(run.qemu)
            self.assertEqual(report["pgd_sections"], "no")
            self.assertEqual(len(report.all("pgd")), 64)
            self.assertGreater(report.number("pgd_runs"), 64)

    def test_uart_chosen_from_a_tree(self):
        # The fixture names three PL011s: a disabled one, one behind a bus
        # that translates addresses, and the real one behind an identity bus.
        load, tree_address = 0x40308000, 0x40100000
        with tempfile.TemporaryDirectory() as folder:
            tree = os.path.join(folder, "uart_choice.dtb")
            subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", tree, str(FIXTURES / "uart_choice.dts")],
                           check=True)
            run = run_under_gdb(BOARDS["virt"], loads=[Load(kernel(), load), Load(tree, tree_address)],
                                registers={"cpsr": 0x1D3, "r0": 0, "r1": 0, "r2": tree_address, "pc": load})
            report = self.check_common(run.qemu)
            self.assertEqual(report["dtb"], "yes")
            self.assertEqual(report.number("dtb_totalsize"), os.path.getsize(tree))
            self.assertEqual(report["uart"], "0x09000000")
            self.assertEqual(run.qemu.report("serial").as_text(), report.as_text())


if __name__ == "__main__":
    unittest.main()
