#!/usr/bin/env python3
"""Checks of the harness itself: that it fails with clear text, and that the
gdb driver's stops, texts and kill work.

    harness_checks.py KERNEL_DIR [unittest arguments]
"""
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from elf_symbols import symbol_address  # noqa: E402
from gdb_driver import Stop, run_under_gdb  # noqa: E402
from qemu_boot import BOARDS, Load, ReportError, boot, parse_report  # noqa: E402

KERNEL_DIR = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else ".")


class ReportParsing(unittest.TestCase):
    def test_reports(self):
        # text, the pairs or the start of the error text
        cases = [
            ("noise\nquarn-test-kernel=begin\na=1\npgd=x\npgd=y\nquarn-test-kernel=end\nafter\n",
             [("a", "1"), ("pgd", "x"), ("pgd", "y")]),
            ("quarn-test-kernel=begin\r\nk=v=w\r\nquarn-test-kernel=end\r\n", [("k", "v=w")]),
            ("", "no 'quarn-test-kernel=begin' line"),
            ("quarn-test-kernel=begin\na=1\nb=", "report cut after 2 lines (no 'quarn-test-kernel=end'; last line 'b='"),
            ("quarn-test-kernel=begin\n", "report cut after 0 lines"),
            ("quarn-test-kernel=begin\nno equals sign\nquarn-test-kernel=end\n", "line 'no equals sign'"),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                if isinstance(expected, list):
                    self.assertEqual(parse_report(text).pairs, expected)
                else:
                    with self.assertRaises(ReportError) as caught:
                        parse_report(text)
                    self.assertTrue(str(caught.exception).startswith(expected), str(caught.exception))

    def test_lookups(self):
        report = parse_report("quarn-test-kernel=begin\npc=0x40010000\npgd=a\npgd=b\nquarn-test-kernel=end\n")
        self.assertEqual(report.number("pc"), 0x40010000)
        self.assertEqual(report.all("pgd"), ["a", "b"])
        self.assertIsNone(report.get("uart"))
        for key in ("pgd", "uart"):
            with self.subTest(key=key), self.assertRaises(KeyError):
                report[key]


class QemuRuns(unittest.TestCase):
    def test_a_run_that_never_ends_is_killed_and_says_so(self):
        # Nothing loaded: the processor runs through empty flash for ever.
        result = boot(BOARDS["virt"], timeout=2)
        self.assertTrue(result.timed_out)
        self.assertIsNone(result.status)
        with self.assertRaises(ReportError) as caught:
            result.report()
        self.assertIn("semihosting: no 'quarn-test-kernel=begin' line", str(caught.exception))
        self.assertIn("QEMU did not exit within 2 s and was killed", str(caught.exception))

    def test_gdb_reads_a_text_argument_and_kills(self):
        kernel = KERNEL_DIR / "test_kernel.bin"
        load = 0x40408000
        write0 = load + symbol_address(KERNEL_DIR / "test_kernel.elf", "_Z18semihosting_write0PKc")
        run = run_under_gdb(BOARDS["virt"], loads=[Load(kernel, load)],
                            registers={"cpsr": 0x1D3, "r0": 0, "r1": 0, "r2": 0, "pc": load},
                            stops=[Stop(write0, strings=[("text", "$r0")])], finish="kill", timeout=30)
        self.assertTrue(run.finished, run.describe())
        self.assertEqual(run.stop_at(write0).strings["text"], "quarn-test-kernel=begin\n")
        self.assertFalse(run.qemu.timed_out, run.describe())
        self.assertEqual(run.qemu.semihosting, "", "killed before its first write")


if __name__ == "__main__":
    unittest.main()
