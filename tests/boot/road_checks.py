#!/usr/bin/env python3
"""The boot image on the boot-loader road, under QEMU's own loader, U-Boot and gdb.

    road_checks.py BUILDER_CONFIG KERNEL_DIR [unittest arguments]

Images are built at the start from the test kernels in KERNEL_DIR; every check
reads the test kernel's report of how it was entered.
"""
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE.parent / "qemu"))
from elf_symbols import symbol_address  # noqa: E402
from gdb_driver import Stop, run_under_gdb  # noqa: E402
from qemu_boot import BOARDS, UBOOT, Board, Load, boot, write_uboot_script  # noqa: E402

CONFIG = KERNEL_DIR = None
WORK = None
MODE_SVC, MODE_HYP = 0x13, 0x1A
PSR_I, PSR_F, PSR_A = 0x80, 0x40, 0x100
SCTLR_M, SCTLR_C, SCTLR_I = 0x1, 0x4, 0x1000
ZERO_FILL = 4096  # the test kernel keeps its state and stack behind its file
QEMU_LOAD_OFFSET = 0x10000
VIRT_RAM = 0x40000000
# virt with RAM from 0x40000000 to the top of the address space.
TOP_BOARD = Board("virt", "cortex-a15", "3072", VIRT_RAM)


def build_image(name, kernel=None, stream=None, kernel_size=0):
    out = os.path.join(WORK, name)
    command = [sys.executable, str(ROOT / "tools" / "build_image.py"), "--config", CONFIG, "--out", out,
               "--zero-fill", str(ZERO_FILL)]
    if stream:
        command += ["--stream", stream, "--kernel-size", str(kernel_size)]
    else:
        command += ["--kernel", kernel]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return out


def test_kernel(name="test_kernel.bin"):
    return os.path.join(KERNEL_DIR, name)


def offset_of(image, symbol):
    return symbol_address(image + ".elf", symbol)


def got_as_linked(image):
    """The global offset table's offset and its slots as the file holds them."""
    got = offset_of(image, "got_start")
    words = (offset_of(image, "got_end") - got) // 4
    with open(image, "rb") as f:
        return got, list(struct.unpack_from(f"<{words}I", f.read(), got))


def compile_tree(name, size=None):
    """The tree compiled from NAME.dts, padded to `size` bytes when given."""
    tree = os.path.join(WORK, name + ".dtb")
    padding = ["-S", str(size)] if size else []
    subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", *padding, "-o", tree, str(HERE / (name + ".dts"))],
                   check=True)
    return tree


def expected_page_directory(window, running=(), cached=0xC0E):
    """The runs of section entries that a turn-on writes: `cached` (0xc0e from
    the ARMv7 turn-on, 0xc1e from the older formats) over the 256 MiB window
    from `window` and at the two sections of the running code, 0xc12
    elsewhere; every entry maps its own address."""
    attributes = [cached if window <= i << 20 < window + 0x10000000 else 0xC12 for i in range(4096)]
    for section in running:
        attributes[section] = attributes[section + 1] = cached
    runs, start = [], 0
    for i in range(1, 4097):
        if i == 4096 or attributes[i] != attributes[start]:
            runs.append(f"{start:#05x}-{i - 1:#05x}:{attributes[start]:#05x}:id")
            start = i
    return runs


def assert_plain_hand_over(case, report, destination, r1, r2, mode=MODE_SVC):
    """The kernel ran from its destination, entered as every boot-loader road enters it."""
    case.assertEqual("good", report["crc"], report.as_text())
    case.assertEqual(destination, report.number("pc"))
    case.assertEqual(0, report.number("r0"))
    case.assertEqual(r1, report.number("r1"))
    case.assertEqual(r2, report.number("r2"))
    cpsr = report.number("cpsr")
    case.assertEqual(mode, cpsr & 0x1F, f"cpsr {cpsr:#x}")
    if mode == MODE_SVC:
        case.assertEqual(PSR_I | PSR_F, cpsr & (PSR_I | PSR_F), f"cpsr {cpsr:#x}")
    case.assertEqual(0, report.number("sctlr") & (SCTLR_M | SCTLR_C), report["sctlr"])


class QemuLoader(unittest.TestCase):
    """QEMU's -kernel: the image at RAM + 0x10000, r1 = 0xffffffff, r2 = the tree."""

    def boot_watching_the_move(self, image):
        base = VIRT_RAM + QEMU_LOAD_OFFSET
        move = base + offset_of(image, "self_move_above_kernel")
        run = run_under_gdb(BOARDS["virt"], kernel=image, stops=[Stop(move)], timeout=120)
        return run, any(s.address == move for s in run.stops)

    def test_small_kernel_stays_in_place(self):
        image = build_image("small.img", test_kernel())
        run, moved = self.boot_watching_the_move(image)
        self.assertFalse(moved, run.describe())
        assert_plain_hand_over(self, run.qemu.report(), VIRT_RAM + 0x8000, 0xFFFFFFFF, 0x48000000)
        self.assertEqual(0, run.qemu.status)

    def test_25_mib_kernel_moves_the_image_and_decodes_exactly(self):
        image = build_image("big.img", test_kernel("test_kernel_25m.bin"))
        run, moved = self.boot_watching_the_move(image)
        self.assertTrue(moved, run.describe())
        assert_plain_hand_over(self, run.qemu.report(), VIRT_RAM + 0x8000, 0xFFFFFFFF, 0x48000000)

    def test_1_mib_kernel(self):
        image = build_image("medium.img", test_kernel("test_kernel_1m.bin"))
        result = boot(BOARDS["virt"], kernel=image, timeout=120)
        assert_plain_hand_over(self, result.report(), VIRT_RAM + 0x8000, 0xFFFFFFFF, 0x48000000)


class Placement(unittest.TestCase):
    """Starts at chosen addresses (gdb sets the registers): the two edges of the
    placement check, each one step from a move."""

    def boot_at(self, image, base, tree=0, loads=()):
        move = base + offset_of(image, "self_move_above_kernel")
        run = run_under_gdb(BOARDS["virt"], loads=[Load(image, base)] + list(loads),
                            registers={"cpsr": 0x1D3, "r0": 0, "r1": 0x1234, "r2": tree, "pc": base},
                            stops=[Stop(move)], timeout=120)
        return run, any(s.address == move for s in run.stops)

    def test_kernel_ending_exactly_at_rebase_and_unpack_step_stays(self):
        image = build_image("edge_rebase.img", test_kernel())
        size = os.path.getsize(test_kernel())
        destination = 0x48008000  # RAM-start guess 0x48000000 + 0x8000
        exact = destination + size - offset_of(image, "rebase_and_unpack_step")
        for what, base, moves in (("exactly at its start", exact, False), ("four bytes over it", exact - 4, True)):
            with self.subTest(what):
                run, moved = self.boot_at(image, base)
                self.assertEqual(moves, moved, run.describe())
                assert_plain_hand_over(self, run.qemu.report(), destination, 0x1234, 0)

    def test_destination_exactly_80_kib_above_the_stack_stays(self):
        image = build_image("edge_stack.img", test_kernel())
        tree = os.path.join(WORK, "ram_at_0x48000000.dtb")
        subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", tree, str(HERE / "ram_at_0x48000000.dts")],
                       check=True)
        tree_address = 0x4F000000
        destination = 0x48008000  # the tree's RAM start + 0x8000
        exact = destination - 0x14000 - offset_of(image, "startup_stack_end")
        # sp is the stack's end rounded down to 8: four bytes short still leave 80 KiB.
        for what, base, moves in (("exactly 80 KiB", exact, False), ("four bytes short", exact + 4, False),
                                  ("eight bytes short", exact + 8, True)):
            with self.subTest(what):
                run, moved = self.boot_at(image, base, tree_address, [Load(tree, tree_address)])
                self.assertEqual(moves, moved, run.describe())
                report = run.qemu.report()
                assert_plain_hand_over(self, report, destination, 0x1234, tree_address)
                self.assertEqual("yes", report["dtb"])

    def test_user_mode_entry_asks_the_debug_monitor_for_supervisor_mode(self):
        image = build_image("user.img", test_kernel())
        base = 0x48100000
        request = base + offset_of(image, "enter_supervisor_request")
        run = run_under_gdb(BOARDS["virt"], loads=[Load(image, base)],
                            registers={"cpsr": 0x10, "r0": 0, "r1": 0, "r2": 0, "pc": base},
                            stops=[Stop(request, registers=("r0", "r9", "cpsr"))], finish="kill", timeout=60)
        stop = run.stop_at(request)
        self.assertEqual(0x17, stop.registers["r0"])
        self.assertEqual(0x10, stop.registers["cpsr"] & 0x1F)
        self.assertEqual(0x10, stop.registers["r9"] & 0x1F)  # the boot mode: the user-mode CPSR


class StackAlignment(unittest.TestCase):
    """Started at an address that is 4 mod 8, the decoder still runs on an
    8-byte aligned stack: the procedure-call standard wants it, and LDRD and
    STRD on the stack are unpredictable otherwise on ARMv5TE and ARMv6
    processors (QEMU does not fault them, so sp itself is read)."""

    def test_image_at_4_mod_8(self):
        image = build_image("four_mod_eight.img", test_kernel())
        rows = [  # what, board, base, where the kernel goes (r2 = 0: the RAM-start guess stands)
            ("virt, Cortex-A15", BOARDS["virt"], 0x49000004, 0x48008000),
            ("versatilepb, ARM926EJ-S", BOARDS["versatilepb"], 0x00100004, 0x00008000),
        ]
        for what, board, base, destination in rows:
            with self.subTest(what):
                decompress = base + offset_of(image, "decompress_payload")
                run = run_under_gdb(board, loads=[Load(image, base)],
                                    registers={"cpsr": 0x1D3, "r0": 0, "r1": 0x1234, "r2": 0, "pc": base},
                                    stops=[Stop(decompress, registers=("sp",))], timeout=120)
                sp = run.stop_at(decompress).registers["sp"]
                self.assertEqual((base + offset_of(image, "startup_stack_end")) & ~7, sp, f"sp {sp:#x}")
                assert_plain_hand_over(self, run.qemu.report(), destination, 0x1234, 0)


UBOOT_KERNEL_ADDR_R = 0x40400000


def uboot_arguments(image, commands, before_load=""):
    """QEMU arguments for U-Boot with a disk whose boot script runs
    `before_load`, loads the image at kernel_addr_r and runs `commands`."""
    disk = tempfile.mkdtemp(dir=WORK)
    shutil.copyfile(image, os.path.join(disk, "boot.img"))
    load = "load ${devtype} ${devnum}:${distro_bootpart} ${kernel_addr_r} boot.img\n"
    write_uboot_script(WORK, disk, (before_load + load + commands).splitlines())
    return ["-bios", UBOOT, "-drive", f"file=fat:rw:{disk},format=raw,if=virtio"]


class UBoot(unittest.TestCase):
    """U-Boot's bootz from a boot script, the image loaded at kernel_addr_r."""

    def boot_script(self, image, commands):
        result = boot(BOARDS["virt"], extra_args=uboot_arguments(image, commands), timeout=120)
        self.assertIn("Starting kernel", result.serial)
        return result.report()

    def test_bootz_from_boot_script(self):
        report = self.boot_script(build_image("uboot.img", test_kernel()),
                                  "bootz ${kernel_addr_r} - ${fdtcontroladdr}\n")
        assert_plain_hand_over(self, report, VIRT_RAM + 0x8000, report.number("r1"), report.number("r2"))
        self.assertEqual("yes", report["dtb"])

    def test_usable_memory_range_moves_the_ram_start(self):
        # 0x41100000 is no 2 MiB boundary: the RAM start rounds up to 0x41200000.
        report = self.boot_script(build_image("usable.img", test_kernel()),
                                  "fdt addr ${fdtcontroladdr}\nfdt resize\n"
                                  "fdt set /chosen quarn,usable-memory-range <0x0 0x41100000 0x0 0x01000000>\n"
                                  "bootz ${kernel_addr_r} - ${fdtcontroladdr}\n")
        assert_plain_hand_over(self, report, 0x41208000, report.number("r1"), report.number("r2"))


class CachesOnArmv7(unittest.TestCase):
    """The full image on ARMv7 processors decompresses with the caches on and
    hands over with the MMU and data cache off; the kernel finds the page
    directory that the turn-on wrote in the 16 KiB below its entry."""

    BOARDS = [
        ("virt, Cortex-A15", BOARDS["virt"]),
        ("virt, Cortex-A7", Board("virt", "cortex-a7", "256", 0x40000000)),
        ("realview-pb-a8, Cortex-A8", BOARDS["realview-pb-a8"]),
        ("vexpress-a9, Cortex-A9", BOARDS["vexpress-a9"]),
    ]

    def test_boards(self):
        image = build_image("caches.img", test_kernel())
        for what, board in self.BOARDS:
            with self.subTest(what):
                report = boot(board, kernel=image, timeout=120).report()
                assert_plain_hand_over(self, report, board.ram_base + 0x8000, report.number("r1"),
                                       report.number("r2"))
                self.assertTrue(report.number("sctlr") & SCTLR_I, "the instruction cache stays as it was turned on")
                self.assertEqual(expected_page_directory(board.ram_base), report.all("pgd"))

    def test_running_code_outside_the_window_gets_its_two_sections(self):
        # The tree puts the RAM start at 0x40000000 while the image runs at
        # 0x58100000, 385 MiB above it: outside the 256 MiB cacheable window.
        image = build_image("far.img", test_kernel())
        tree, tree_address, base = compile_tree("usable_from_0x40000000"), 0x4F000000, 0x58100000
        run = run_under_gdb(Board("virt", "cortex-a15", "1024", 0x40000000),
                            loads=[Load(image, base), Load(tree, tree_address)],
                            registers={"cpsr": 0x1D3, "r0": 0, "r1": 0, "r2": tree_address, "pc": base}, timeout=120)
        report = run.qemu.report()
        assert_plain_hand_over(self, report, 0x40008000, 0, tree_address)
        running = (base + offset_of(image, "write_identity_sections")) >> 20
        self.assertEqual(expected_page_directory(0x40000000, [running]), report.all("pgd"))


class HypervisorMode(unittest.TestCase):
    """Entered in hypervisor mode: the start-up works in supervisor mode and the
    kernel is entered in hypervisor mode through kernel_jump_vectors."""

    def boot_in_hyp(self, kernel, moves):
        image = build_image("hyp.img", kernel)
        base = VIRT_RAM + QEMU_LOAD_OFFSET
        if moves:  # the copy: from placement_check, to 0x900 past the kernel's end, rounded down to 256
            destination_base = (VIRT_RAM + 0x8000 + os.path.getsize(kernel) + 0x900) & ~0xFF
            base = destination_base - offset_of(image, "placement_check")
        decompress = base + offset_of(image, "decompress_payload")
        run = run_under_gdb(BOARDS["virt-hyp"], kernel=image, stops=[Stop(decompress, registers=("cpsr", "pc"))],
                            timeout=120)
        report = run.qemu.report()
        assert_plain_hand_over(self, report, VIRT_RAM + 0x8000, 0xFFFFFFFF, 0x48000000, mode=MODE_HYP)
        self.assertEqual(0, report.number("hsctlr") & (SCTLR_M | SCTLR_C), report["hsctlr"])
        self.assertEqual(base + offset_of(image, "kernel_jump_vectors"), report.number("hvbar"))
        # The decompression ran in supervisor mode with A, I and F masked.
        stop = run.stop_at(decompress)
        self.assertEqual(MODE_SVC | PSR_I | PSR_F | PSR_A, stop.registers["cpsr"] & 0x1DF)

    def test_small_kernel(self):
        self.boot_in_hyp(test_kernel(), moves=False)

    def test_25_mib_kernel_hvbar_names_the_copy(self):
        self.boot_in_hyp(test_kernel("test_kernel_25m.bin"), moves=True)


class LoadOffsetZero(unittest.TestCase):
    """Only the RAM-start check makes this road reachable: RAM at 0, the image at
    0, a tree whose usable memory begins high enough that no move is needed."""

    def test_image_at_its_link_address(self):
        image = build_image("zero.img", test_kernel())
        tree, tree_address = compile_tree("usable_from_0x200000"), 0x01000000
        garbage = os.path.join(WORK, "garbage.bin")
        bss = offset_of(image, "bss_start")
        bss_bytes = offset_of(image, "bss_end") - bss
        with open(garbage, "wb") as f:
            f.write(b"\xa5" * bss_bytes)
        got, linked = got_as_linked(image)
        decompress = offset_of(image, "decompress_payload")
        run = run_under_gdb(BOARDS["realview-pbx-a9"], loads=[Load(image, 0), Load(tree, tree_address),
                                                               Load(garbage, bss)],
                            registers={"cpsr": 0x1D3, "r0": 0, "r1": 0x769, "r2": tree_address, "pc": 0},
                            stops=[Stop(decompress, words=(("got", f"{got:#x}", len(linked)),
                                                           ("bss", f"{bss:#x}", bss_bytes // 4)))], timeout=120)
        stop = run.stop_at(decompress)
        self.assertEqual(linked, stop.words["got"], "the global offset table stays as linked")
        self.assertEqual([0] * (bss_bytes // 4), stop.words["bss"], "BSS is cleared all the same")
        assert_plain_hand_over(self, run.qemu.report(), 0x00208000, 0x769, tree_address)


class SmallLoadOffset(unittest.TestCase):
    """RAM at 0 and the image so little above its link address that a slot of
    the global offset table holds, as its link address, the run-time address
    of a global that the early checks read through a slot of their own."""

    def test_only_the_early_slots_are_aimed_and_put_back(self):
        image = build_image("small_offset.img", test_kernel())
        got, linked = got_as_linked(image)
        early = [offset_of(image, "__stack_chk_guard"), offset_of(image, "xz_crc32_table")]
        base = min(value - target for value in linked for target in early
                   if value not in early and value > target and (value - target) % 4 == 0)
        tree, tree_address = compile_tree("usable_from_0x200000"), 0x01000000
        aimed = base + offset_of(image, "kernel_size_word_matches_index")
        decompress = base + offset_of(image, "decompress_payload")
        slots = (("got", f"{base + got:#x}", len(linked)),)
        run = run_under_gdb(BOARDS["realview-pbx-a9"], loads=[Load(image, base), Load(tree, tree_address)],
                            registers={"cpsr": 0x1D3, "r0": 0, "r1": 0x769, "r2": tree_address, "pc": base},
                            stops=[Stop(aimed, words=slots), Stop(decompress, words=slots)], timeout=120)
        self.assertEqual([value + base if value in early else value for value in linked],
                         run.stop_at(aimed).words["got"], f"aimed at the image at {base:#x}: the two slots alone")
        self.assertEqual([value + base for value in linked], run.stop_at(decompress).words["got"],
                         "rebased from the link addresses")
        assert_plain_hand_over(self, run.qemu.report(), 0x00208000, 0x769, tree_address)


class UefiEntry(unittest.TestCase):
    """start_from_uefi_stub entered as the UEFI stub enters it after
    ExitBootServices, here with the MMU off (gdb sets the registers): it turns
    the caches on itself and joins the road at rebase_and_unpack_step."""

    BASE, TREE, KERNEL_BASE = 0x48100000, 0x4F000000, 0x44000000

    def enter(self, board, mode, base=BASE):
        image = build_image("uefi_entry.img", test_kernel())
        tree = compile_tree("ram_at_0x48000000")
        destination = self.KERNEL_BASE + 0x8000
        decompress = base + offset_of(image, "decompress_payload")
        run = run_under_gdb(board, loads=[Load(image, base), Load(tree, self.TREE)],
                            registers={"cpsr": mode, "r0": destination, "r1": self.TREE,
                                       "r2": os.path.getsize(tree),
                                       "pc": base + offset_of(image, "start_from_uefi_stub")},
                            stops=[Stop(decompress, registers=("cpsr", "sp"))], timeout=120)
        report = run.qemu.report()
        self.assertEqual(expected_page_directory(self.KERNEL_BASE), report.all("pgd"), "caches on, flat map")
        return image, run.stop_at(decompress), report

    def test_supervisor_mode_with_the_mmu_off(self):
        image, stop, report = self.enter(BOARDS["virt"], 0x1D3)
        assert_plain_hand_over(self, report, self.KERNEL_BASE + 0x8000, 0xFFFFFFFF, self.TREE)
        self.assertEqual(self.BASE + offset_of(image, "startup_stack_end"), stop.registers["sp"])

    def test_image_at_4_mod_8_runs_on_an_aligned_stack(self):
        base = self.BASE + 4  # firmware loads at a page boundary; this entry must not rely on it
        image, stop, report = self.enter(BOARDS["virt"], 0x1D3, base)
        assert_plain_hand_over(self, report, self.KERNEL_BASE + 0x8000, 0xFFFFFFFF, self.TREE)
        self.assertEqual((base + offset_of(image, "startup_stack_end")) & ~7, stop.registers["sp"])

    def test_hypervisor_mode_with_the_mmu_off(self):
        image, stop, report = self.enter(BOARDS["virt-hyp"], 0x1DA)
        assert_plain_hand_over(self, report, self.KERNEL_BASE + 0x8000, 0xFFFFFFFF, self.TREE, mode=MODE_HYP)
        self.assertEqual(self.BASE + offset_of(image, "kernel_jump_vectors"), report.number("hvbar"))
        self.assertEqual(MODE_SVC | PSR_I | PSR_F | PSR_A, stop.registers["cpsr"] & 0x1DF)


class AssembledImage(unittest.TestCase):
    def test_processor_table_and_code_order_as_linked_into_the_image(self):
        image = build_image("table.img", test_kernel())
        result = subprocess.run([sys.executable, str(ROOT / "startup" / "tests" / "cpu_cache_table_test.py"),
                                 image + ".elf"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(0, result.returncode, result.stdout)


class Faults(unittest.TestCase):
    """A payload that cannot be decoded ends in halt_with_message; the kernel never runs."""

    LOAD = 0x48100000  # clear of QEMU's own tree at the RAM base, and above the kernel: no move

    def halt_message(self, image):
        base = self.LOAD
        halt = base + offset_of(image, "halt_with_message")
        loop = base + offset_of(image, "halt_loop")
        run = run_under_gdb(BOARDS["virt"], loads=[Load(image, base)],
                            registers={"cpsr": 0x1D3, "r0": 0, "r1": 0, "r2": 0, "pc": base},
                            stops=[Stop(halt, strings=(("message", "$r0"),)),
                                   Stop(loop, registers=("cpsr",), strings=(("message", "$r0"),))],
                            finish="kill", timeout=120)
        stop = run.stop_at(halt)
        self.assertNotIn("quarn-test-kernel", run.qemu.semihosting)
        # A debugger that stops the halted processor finds the message in r0,
        # in the mode and with the masks of the road.
        looping = run.stop_at(loop)
        self.assertEqual(stop.strings["message"], looping.strings["message"])
        self.assertEqual(MODE_SVC | PSR_I | PSR_F, looping.registers["cpsr"] & 0xDF)
        return stop.strings["message"]

    def test_undecodable_payloads_halt_with_their_message(self):
        stream = subprocess.run(["xz", "--format=xz", "--check=crc32", "--arm", "--lzma2=preset=6",
                                 "--stdout", test_kernel()], check=True, stdout=subprocess.PIPE).stdout
        size = os.path.getsize(test_kernel())
        flipped = bytearray(stream)
        flipped[len(stream) // 2] ^= 0x01
        truncated = stream[: (len(stream) // 2) & ~3]
        sha256 = subprocess.run(["xz", "--format=xz", "--check=sha256", "--stdout", test_kernel()], check=True,
                                stdout=subprocess.PIPE).stdout
        not_xz = b"\x5d\x00\x00\x80" + stream[4:]
        cases = [
            ("a flipped payload byte", bytes(flipped), "XZ-compressed data is corrupt"),
            ("a truncated payload", truncated, "XZ-compressed data is corrupt"),
            ("a SHA-256 check", sha256,
             "Input was encoded with settings that are not supported by this XZ decoder"),
            ("no XZ magic", not_xz, "Input is not in the XZ format (wrong magic bytes)"),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                path = os.path.join(WORK, "fault.xz")
                with open(path, "wb") as f:
                    f.write(data)
                image = build_image("fault.img", stream=path, kernel_size=size)
                self.assertEqual(message, self.halt_message(image))

    def test_stream_larger_than_the_size_word_halts_instead_of_overwriting(self):
        stream = subprocess.run(["xz", "--format=xz", "--check=crc32", "--stdout", test_kernel()], check=True,
                                stdout=subprocess.PIPE).stdout
        path = os.path.join(WORK, "short_size.xz")
        with open(path, "wb") as f:
            f.write(stream)
        image = build_image("short_size.img", stream=path, kernel_size=os.path.getsize(test_kernel()) - 1)
        self.assertEqual("XZ-compressed data is corrupt", self.halt_message(image))


def read_vli(data, p):
    value = shift = 0
    while True:
        byte = data[p]
        value |= (byte & 0x7F) << shift
        p, shift = p + 1, shift + 7
        if not byte & 0x80:
            return value, p


def encode_vli(value):
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    return bytes(out + bytes([value]))


def with_index_size(stream, size):
    """The one-block stream with its index record saying `size` uncompressed
    bytes; the index CRC32, the backward size and the footer CRC32 agree."""
    footer = len(stream) - 12
    index = footer - (struct.unpack_from("<I", stream, footer + 4)[0] + 1) * 4
    count, p = read_vli(stream, index + 1)
    assert count == 1, "one block"
    unpadded, _ = read_vli(stream, p)
    body = b"\0" + encode_vli(1) + encode_vli(unpadded) + encode_vli(size)
    body += b"\0" * (-len(body) % 4)
    body += struct.pack("<I", zlib.crc32(body))
    tail = struct.pack("<I", len(body) // 4 - 1) + stream[footer + 8:footer + 10]
    return stream[:index] + body + struct.pack("<I", zlib.crc32(tail)) + tail + b"YZ"


def exceptions_taken(log):
    """The exceptions in a QEMU `-d int` log, semihosting calls aside."""
    with open(log, errors="replace") as f:
        return [line.strip() for line in f if line.startswith("Taking exception") and "Semihosting" not in line]


class DamagedImages(unittest.TestCase):
    """An image damaged in its size word, cut short, or with a kernel whose
    placement would cover the boot loader's device tree: each boots the right
    bytes or halts with its message, and takes no exception on the way (QEMU
    -d int). The halt is seen as the stop at halt_with_message."""

    def run_watched(self, board, image, base, message, stops=(), **arguments):
        """Runs under gdb until halt_with_message (at `base` + its offset) or
        the kernel's end, with breakpoints at `stops` besides; returns the run."""
        log = os.path.join(WORK, "exceptions.log")
        if os.path.exists(log):
            os.remove(log)
        halt = base + offset_of(image, "halt_with_message")
        extra = list(arguments.pop("extra_args", ())) + ["-d", "int", "-D", log]
        run = run_under_gdb(board, stops=[*stops, Stop(halt, strings=(("message", "$r0"),))],
                            finish="kill" if message else "continue", extra_args=extra, timeout=180, **arguments)
        halted = [s.strings["message"] for s in run.stops if s.address == halt]
        self.assertEqual([message] if message else [], halted, run.describe())
        self.assertEqual([], exceptions_taken(log), run.describe())
        if message:
            self.assertNotIn("quarn-test-kernel", run.qemu.semihosting)
        return run

    def write(self, name, data):
        path = os.path.join(WORK, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def with_size_word(self, image, name, size):
        with open(image, "rb") as f:
            data = bytearray(f.read())
        struct.pack_into("<I", data, offset_of(image, "kernel_size_word"), size)
        path = self.write(name, data)
        shutil.copyfile(image + ".elf", path + ".elf")
        return path

    def size_word_start(self, where, image):
        """(board, base, run_under_gdb arguments) for a size-word row: on
        virt under QEMU's loader; on versatilepb under QEMU's loader, a tag
        list in r2 (nothing for the tree guard to see); or on virt with 3 GiB
        of RAM, the image at 0x48100000 (the kernel at 0x48008000; QEMU's own
        tree lies at the RAM base) and a 4 KiB tree in the last 4 KiB below
        4 GiB."""
        if where == "virt":
            return BOARDS["virt"], VIRT_RAM + QEMU_LOAD_OFFSET, {"kernel": image}
        if where == "tag list":
            return BOARDS["versatilepb"], QEMU_LOAD_OFFSET, {"kernel": image}
        assert where == "tree at the top"
        base, tree = 0x48100000, compile_tree("ram_to_4_gib", size=0x1000)
        self.assertEqual(0x1000, os.path.getsize(tree))
        return TOP_BOARD, base, {"loads": [Load(image, base), Load(tree, 0xFFFFF000)],
                                 "registers": {"cpsr": 0x1D3, "r0": 0, "r1": 0, "r2": 0xFFFFF000, "pc": base}}

    def test_size_words(self):
        # Under QEMU's loader on virt unless the row says otherwise: the
        # image at 0x40010000, the kernel at 0x40008000, the tree at
        # 0x48000000, RAM up to 0x50000000. With a tag list (versatilepb) the
        # kernel goes to 0x8000 and the image lies at 0x10000.
        real = os.path.getsize(test_kernel())
        good = build_image("size_word.img", test_kernel())
        with open(good, "rb") as f:
            data = f.read()
        stream = data[offset_of(good, "kernel_payload"):offset_of(good, "kernel_size_word")]
        corrupt = "XZ-compressed data is corrupt"
        beyond = "The kernel and the boot image do not fit below 4 GiB"
        over_tree = "Placing the kernel would overwrite the device tree"
        cases = [  # what, the index's size or None (the real stream), the size word, the message[, where]
            ("the real size", None, real, None),
            ("-1", None, 0xFFFFFFFF, corrupt),
            ("0", None, 0, corrupt),
            ("real - 1", None, real - 1, corrupt),
            ("real + 1", None, real + 1, corrupt),
            ("0xc0000000", None, 0xC0000000, corrupt),
            ("larger than RAM", None, 0x10100000, corrupt),
            ("0xfffff000, index agreeing", 0xFFFFF000, 0xFFFFF000, beyond),
            ("0xc0000000, index agreeing", 0xC0000000, 0xC0000000, beyond),
            ("larger than RAM, index agreeing", 0x10100000, 0x10100000, over_tree),
            # No tree: the kernel fits below 4 GiB, the move's margin or
            # the copy behind it does not.
            ("the kernel ending at 0xffffff00, a tag list", 0xFFFF7F00, 0xFFFF7F00, beyond, "tag list"),
            ("the kernel ending at 0xffff0000, a tag list", 0xFFFE8000, 0xFFFE8000, beyond, "tag list"),
            # The kernel ends at 0xffffffff, the tree's last byte is 0xffffffff.
            ("the kernel up to a tree that ends at 4 GiB", 0xB7FF7FFF, 0xB7FF7FFF, over_tree, "tree at the top"),
        ]
        for what, index_size, size_word, message, *where in cases:
            with self.subTest(what):
                image = good
                if index_size is not None:
                    image = build_image("index_size.img", stream=self.write("index_size.xz",
                                                                            with_index_size(stream, index_size)),
                                        kernel_size=real)
                image = self.with_size_word(image, "damaged.img", size_word)
                board, base, start = self.size_word_start(*(where or ["virt"]), image)
                run = self.run_watched(board, image, base, message, **start)
                if message is None:
                    assert_plain_hand_over(self, run.qemu.report(), VIRT_RAM + 0x8000, 0xFFFFFFFF, 0x48000000)
                # The inspector walks the same index to the same verdict.
                inspected = subprocess.run([sys.executable, str(ROOT / "tools" / "inspect_image.py"), "--quiet",
                                            image], capture_output=True, text=True)
                if index_size is None:
                    self.assertEqual(message is None, inspected.returncode == 0, inspected.stdout + inspected.stderr)

    def test_tree_in_what_the_staying_image_writes(self):
        # The image stays at 0x49000000, far above the kernel at 0x48008000.
        # Besides the kernel it writes BSS from the file's end, its stack and
        # heap after that, and the page directory in the 16 KiB below the
        # kernel. A tree in any of them halts; one just beside them boots.
        image = build_image("stays.img", test_kernel())
        tree = compile_tree("ram_at_0x48000000")
        size = (os.path.getsize(tree) + 7) & ~7
        base, destination = 0x49000000, 0x48008000
        stack_end = base + offset_of(image, "startup_stack_end")
        heap_end = stack_end + 0x10000
        page_directory = destination - 0x4000
        cover = "Placing the kernel would overwrite the device tree"
        cases = [  # what, the tree's address, the message or None (boots)
            ("right after the file", base + offset_of(image, "loaded_data_end"), cover),
            ("at the stack's foot", base + offset_of(image, "startup_stack"), cover),
            ("its header in the stack's last 16 bytes", stack_end - 16, cover),
            ("in the heap's first bytes", stack_end + 0x100, cover),
            ("ending at the heap's end", heap_end - size, cover),
            ("just past the heap", heap_end, None),
            ("in the page directory", page_directory + 0x100, cover),
            ("ending at the kernel's first byte", destination - size, cover),
            ("ending at the page directory's first byte", page_directory - size, None),
        ]
        for what, at, message in cases:
            with self.subTest(what):
                run = self.run_watched(BOARDS["virt"], image, base, message,
                                       loads=[Load(image, base), Load(tree, at)],
                                       registers={"cpsr": 0x1D3, "r0": 0, "r1": 0x1234, "r2": at, "pc": base})
                if message is None:
                    report = run.qemu.report()
                    assert_plain_hand_over(self, report, destination, 0x1234, at)
                    self.assertEqual("yes", report["dtb"])

    def cut_copies(self, image):
        """The image cut short within the payload, at the global offset
        table and within it: (what, path) in turn, each with its .elf."""
        got = offset_of(image, "got_start")
        with open(image, "rb") as f:
            data = f.read()
        middle = (offset_of(image, "kernel_payload") + offset_of(image, "kernel_size_word")) // 2
        for what, length in (("in the payload", middle),
                             ("at the global offset table", got), ("within the table", got + 8)):
            cut = self.write("cut_short.img", data[:length])
            shutil.copyfile(image + ".elf", cut + ".elf")
            yield what, cut

    def test_truncated_file_under_qemu(self):
        image = build_image("cut.img", test_kernel())
        for what, cut in self.cut_copies(image):
            with self.subTest(what):
                self.run_watched(BOARDS["virt"], cut, VIRT_RAM + QEMU_LOAD_OFFSET, "The boot image is incomplete",
                                 kernel=cut)

    def test_truncated_file_under_uboot_with_ram_filled(self):
        # RAM past the file holds 0xa5 bytes: a table read from there points
        # nowhere in the image.
        image = build_image("cut_uboot.img", test_kernel())
        for what, cut in self.cut_copies(image):
            with self.subTest(what):
                fill = f"mw.b ${{kernel_addr_r}} 0xa5 {os.path.getsize(image) + 0x20000:#x}\n"
                run = self.run_watched(BOARDS["virt"], cut, UBOOT_KERNEL_ADDR_R, "The boot image is incomplete",
                                       extra_args=uboot_arguments(cut, "bootz ${kernel_addr_r} - ${fdtcontroladdr}\n",
                                                                  before_load=fill))
                self.assertNotIn("resetting", run.qemu.serial)

    def placement_start(self, where, image, kernel_size):
        """(board, base, run_under_gdb arguments, whether the caches must
        still wait at placement_check) for a placement row. Asserts the
        geometry the row needs, so that no change of the image's size leaves
        it testing nothing."""
        stack_end, heap_end = offset_of(image, "startup_stack_end"), offset_of(image, "startup_stack_end") + 0x10000
        source = offset_of(image, "placement_check") & ~31
        if where in ("QEMU's tree in the copy", "QEMU's tree in the copy's heap"):
            # QEMU puts its tree at 0x44000000 with 128 MiB, the kernel at 0x40008000.
            copy = (0x40008000 + kernel_size + 0x900) & ~0xFF
            tree, copy_stack_end = 0x44000000, copy + stack_end - source
            if where == "QEMU's tree in the copy":
                self.assertTrue(copy <= tree < copy_stack_end, f"the copy's stack ends at {copy_stack_end:#x}")
            else:
                self.assertTrue(copy_stack_end <= tree < copy + heap_end - source,
                                f"the copy's stack ends at {copy_stack_end:#x}")
            return Board("virt", "cortex-a15", "128", VIRT_RAM), VIRT_RAM + QEMU_LOAD_OFFSET, {"kernel": image}, False
        # The tree, below the image, makes the RAM start 0xffe00000: the
        # kernel goes to 0xffe08000 and ends below 4 GiB.
        tree, tree_address, destination = compile_tree("ram_at_0xffe00000"), 0xFFD00000, 0xFFE08000
        self.assertLess(destination + kernel_size, 1 << 32)
        if where == "below its RAM start":
            # The page directory below the kernel may lie over the image:
            # its headroom test, bss_end + 1 MiB + 16 KiB - 8, passes 4 GiB.
            base = 0xFFDF8000
            self.assertLess(base + offset_of(image, "early_cache_decision"), destination)
            self.assertGreaterEqual(base + offset_of(image, "bss_end") + 0x104000 - 8, 1 << 32)
            caches_wait = True
        else:
            assert where == "its stack ending within 80 KiB of 4 GiB"
            base = ((1 << 32) - 0x8000 - stack_end) & ~0xFFF
            self.assertGreater(base + stack_end + 0x14000, 1 << 32)
            self.assertGreater(destination + kernel_size, base + offset_of(image, "rebase_and_unpack_step"),
                               "the kernel covers the code still to run")
            caches_wait = False
        self.assertLess(tree_address + os.path.getsize(tree), min(base, destination - 0x4000))
        return TOP_BOARD, base, {"loads": [Load(image, base), Load(tree, tree_address)],
                                 "registers": {"cpsr": 0x1D3, "r0": 0, "r1": 0, "r2": tree_address,
                                               "pc": base}}, caches_wait

    def test_placements_that_halt(self):
        # Kernels that do not compress, so that the image is as large as its
        # kernel. At 128 MiB, one of about 33.5 MB ends near 0x42002000, and
        # the image's copy above it, with its BSS, stack and heap, would
        # reach past QEMU's tree at 0x44000000; 40 KiB less, and only the
        # copy's heap reaches it. Near 4 GiB, with a RAM start of 0xffe00000
        # from a tree, a 1 MiB kernel fits below 4 GiB but the image's copy
        # does not. Started below its RAM start, the image must not turn the
        # caches on first (the page directory would lie over it); started
        # with its stack ending near the top, it must not stay (its heap
        # would wrap round to 0).
        big, top = os.urandom(0x1FFB000 - ZERO_FILL), os.urandom(0x100000)
        over_tree = "Placing the kernel would overwrite the device tree"
        beyond = "The kernel and the boot image do not fit below 4 GiB"
        rows = [  # what, the kernel, where the image is started, the message
            ("the copy over the tree", big, "QEMU's tree in the copy", over_tree),
            ("the copy's heap over the tree", big[:-0xA000], "QEMU's tree in the copy's heap", over_tree),
            ("an image near 4 GiB below its RAM start", top, "below its RAM start", beyond),
            ("an image near 4 GiB, its heap past it", top, "its stack ending within 80 KiB of 4 GiB", beyond),
        ]
        images = {}
        for what, kernel, where, message in rows:
            with self.subTest(what):
                if id(kernel) not in images:
                    images[id(kernel)] = build_image(f"placement_{len(images)}.img",
                                                     self.write(f"incompressible_{len(images)}.bin", kernel))
                image = images[id(kernel)]
                board, base, start, caches_wait = self.placement_start(where, image, len(kernel))
                check = base + offset_of(image, "placement_check")
                run = self.run_watched(board, image, base, message, stops=[Stop(check, registers=("r4",))], **start)
                if caches_wait:  # kernel_destination's bit 0: caches not yet on
                    self.assertEqual(1, run.stop_at(check).registers["r4"] & 1, run.describe())


def main():
    global CONFIG, KERNEL_DIR, WORK
    CONFIG, KERNEL_DIR = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    with tempfile.TemporaryDirectory(prefix="quarn-road-") as work:
        WORK = work
        program = unittest.main(verbosity=2, exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
