"""Checks the processor table and the layout of the cache routines as they
were assembled and linked into an image (given as an ELF file): which row,
and so which routines, the dispatcher picks for each kind of processor, and
the code-order promises that the UEFI entry and the MMU turn-on rely on.

    python3 cpu_cache_table_test.py IMAGE.elf
"""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpu_cache_table import NOTHING, first_match, read_rows  # noqa: E402
from elf_image import ElfImage  # noqa: E402

IMAGE = None

V4_MMU = ("turn_on_v4_mmu", "turn_off_v4_mmu")
NONE = (NOTHING, NOTHING, NOTHING)

# (processor, MIDR, the row expected to match first, on, off, clean)
PROCESSORS = [
    ("ARM610: older than ARM7", 0x41560610, 0, *NONE),
    ("ARM710: early ARM7 identification", 0x41007100, 1, *NONE),
    ("ARM7100: early ARM7 identification", 0x41027100, 1, *NONE),
    ("ARM720T", 0x41807204, 2, *V4_MMU, NOTHING),
    ("ARM740T", 0x41807400, 3, "turn_on_v3_protection_unit", "turn_off_v3_protection_unit", "clean_v3_cache"),
    ("ARM940T", 0x41129400, 4, "turn_on_v4_protection_unit", "turn_off_v4_protection_unit",
     "clean_v4_protection_unit_cache"),
    ("ARM946E-S: ARM940T family", 0x41059461, 4, "turn_on_v4_protection_unit", "turn_off_v4_protection_unit",
     "clean_v4_protection_unit_cache"),
    ("ARM926EJ-S, before the generic ARMv5TEJ row", 0x41069265, 5, *V4_MMU, "clean_v5tej_by_test"),
    ("ARM926EJ-S, another variant", 0x41269261, 5, *V4_MMU, "clean_v5tej_by_test"),
    ("ARM7TDMI: other ARM7-style identification", 0x41807700, 6, *NONE),
    ("ARM7 style of another implementer", 0x69007300, 6, *NONE),
    ("SA-110", 0x4401A102, 7, *V4_MMU, "clean_v4_by_reading"),
    ("SA-1100", 0x4401A119, 7, *V4_MMU, "clean_v4_by_reading"),
    ("SA-1110", 0x6901B119, 8, *V4_MMU, "clean_v4_by_reading"),
    ("Marvell, variant 0, part 0x690", 0x56056901, 9, *V4_MMU, "clean_v4_by_reading"),
    ("Marvell, variant 0, part 0x69f", 0x560569F2, 9, *V4_MMU, "clean_v4_by_reading"),
    ("Marvell, variant 0, part 0x6f9: the ARMv5TE row", 0x56056F90, 11, *V4_MMU, "clean_v5tej_by_test"),
    ("Marvell, variant 1, part 0x800", 0x56158001, 10, *V4_MMU, "clean_v5tej_by_test"),
    ("Marvell, variant 1, part 0x8ff", 0x56158FF3, 10, *V4_MMU, "clean_v5tej_by_test"),
    ("Marvell Feroceon 88FR131", 0x56251311, 11, *V4_MMU, "clean_v5tej_by_test"),
    ("Marvell, variant 0, ARMv5TE, part 0x131", 0x56051311, 11, *V4_MMU, "clean_v5tej_by_test"),
    ("Marvell ARMv4T: the generic row", 0x56021310, 13, *V4_MMU, "clean_v4_by_reading"),
    ("Faraday FA526", 0x66015261, 12, "turn_on_fa526_mmu", "turn_off_v4_mmu", "clean_fa526_caches"),
    ("Faraday, part 0x526 without MIDR bit 0", 0x66015260, 18, *NONE),
    ("Faraday FA626TE (ARMv5TE)", 0x66056261, 14, *V4_MMU, "clean_v4_by_reading"),
    ("ARM920T: ARMv4T", 0x41129200, 13, *V4_MMU, "clean_v4_by_reading"),
    ("TI925T: ARMv4T", 0x54029252, 13, *V4_MMU, "clean_v4_by_reading"),
    ("XScale PXA255: ARMv5TE", 0x69052D06, 14, *V4_MMU, "clean_v4_by_reading"),
    ("ARM1020E: ARMv5TE", 0x4105A200, 14, *V4_MMU, "clean_v4_by_reading"),
    ("ARM1026EJ-S: ARMv5TEJ", 0x4106A262, 15, *V4_MMU, "clean_v5tej_by_test"),
    ("ARM1136 r1p3", 0x4117B363, 16, "turn_on_v6_mmu", "turn_off_v4_mmu", "clean_v6_caches"),
    ("ARM1136 r0p2", 0x4107B362, 16, "turn_on_v6_mmu", "turn_off_v4_mmu", "clean_v6_caches"),
    ("ARM1176: ARMv6, but the CPUID scheme", 0x410FB767, 17, "turn_on_v7_mmu", "turn_off_v7_mmu", "clean_v7_caches"),
    ("ARM11 MPCore: the CPUID scheme", 0x410FB022, 17, "turn_on_v7_mmu", "turn_off_v7_mmu", "clean_v7_caches"),
    ("Cortex-A8", 0x410FC080, 17, "turn_on_v7_mmu", "turn_off_v7_mmu", "clean_v7_caches"),
    ("Cortex-A9", 0x410FC090, 17, "turn_on_v7_mmu", "turn_off_v7_mmu", "clean_v7_caches"),
    ("Cortex-A7", 0x410FC075, 17, "turn_on_v7_mmu", "turn_off_v7_mmu", "clean_v7_caches"),
    ("Cortex-A15", 0x414FC0F0, 17, "turn_on_v7_mmu", "turn_off_v7_mmu", "clean_v7_caches"),
    ("ARMv6 of another family (part bits 15-12 not 0xb)", 0x4107C000, 18, *NONE),
    ("ARMv4 of another implementer", 0x54011000, 18, *NONE),
    ("ARMv5 of another implementer", 0x54031000, 18, *NONE),
    ("ARMv5T: ARM10TDMI", 0x4104A100, 18, *NONE),
    ("unknown part", 0x12345678, 18, *NONE),
    ("all zero", 0x00000000, 18, *NONE),
]


class ProcessorTable(unittest.TestCase):
    def setUp(self):
        self.elf = ElfImage(IMAGE)
        self.rows = read_rows(self.elf)

    def test_first_matching_row_for_each_processor(self):
        for name, midr, row, on, off, clean in PROCESSORS:
            with self.subTest(name, midr=f"0x{midr:08x}"):
                chosen = first_match(self.rows, midr)
                self.assertEqual(chosen.index, row)
                self.assertEqual((chosen.on, chosen.off, chosen.clean), (on, off, clean))

    def test_last_row_matches_every_processor(self):
        self.assertEqual((self.rows[-1].id_mask, self.rows[-1].on, self.rows[-1].off, self.rows[-1].clean),
                         (0, *NONE))


class CodeLayout(unittest.TestCase):
    def setUp(self):
        self.elf = ElfImage(IMAGE)

    def test_fixed_stretch_holds_dispatcher_table_off_and_clean_routines_in_order(self):
        order = ["run_cpu_cache_op", "cpu_cache_ops_table", "stop_caches",
                 "turn_off_v4_protection_unit", "turn_off_v3_protection_unit", "turn_off_v4_mmu",
                 "turn_off_v7_mmu", "clean_caches_range", "clean_v4_protection_unit_cache",
                 "clean_fa526_caches", "clean_v6_caches", "clean_v7_caches", "clean_v5tej_by_test",
                 "clean_v4_by_reading", "clean_v3_cache"]
        # Back to back: each one ends where the next begins.
        for before, after in zip(order, order[1:]):
            with self.subTest(before=before, after=after):
                self.assertEqual(self.elf.address(before) + self.elf.size(before), self.elf.address(after))
        stretch = range(self.elf.address(order[0]), self.elf.address(order[-1]) + self.elf.size(order[-1]))
        for name in ("start_caches", "write_identity_sections", "commit_mmu_settings", "turn_on_v4_mmu",
                     "turn_on_v7_mmu"):
            with self.subTest(outside=name):
                self.assertNotIn(self.elf.address(name), stretch)

    def test_control_write_read_back_and_return_share_one_aligned_block(self):
        start = self.elf.address("commit_mmu_settings")
        words = self.elf.words(start, self.elf.size("commit_mmu_settings") // 4)
        sctlr_write = [i for i, w in enumerate(words) if w & 0x0FFF0FFF == 0x0E010F10]
        self.assertEqual(len(sctlr_write), 1, "one write of SCTLR")
        at = start + 4 * sctlr_write[0]
        self.assertEqual(at % 32, 0, "the write opens a 32-byte block")
        write, read_back, ret = words[sctlr_write[0]:sctlr_write[0] + 3]
        register = (write >> 12) & 0xF
        self.assertEqual(read_back, 0xEE110F10 | register << 12, "mrc of SCTLR into the same register")
        self.assertEqual(ret, 0xE08EF020 | register, "add pc, lr, <register>, lsr #32")
        # Before the block: a branch to the write, then only no-ops (mov r0, r0).
        before = sctlr_write[0] - 1
        while before >= 0 and words[before] == 0xE1A00000:
            before -= 1
        branch = words[before]
        self.assertEqual(branch & 0xFF000000, 0xEA000000, "a branch skips the no-ops")
        offset = ((branch & 0xFFFFFF) ^ 0x800000) - 0x800000
        self.assertEqual(start + 4 * before + 8 + 4 * offset, at, "the branch lands on the write")


def main():
    global IMAGE
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    IMAGE = sys.argv.pop(1)
    table = read_rows(ElfImage(IMAGE))
    for row in table:
        print(f"row {row.index:2}: 0x{row.id_value:08x} 0x{row.id_mask:08x} {row.on} {row.off} {row.clean}")
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
