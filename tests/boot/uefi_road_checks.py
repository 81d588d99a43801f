#!/usr/bin/env python3
"""The image on the UEFI road: started by edk2 as \\EFI\\BOOT\\BOOTARM.EFI (no
load options) and by U-Boot's bootefi (a command line in bootargs), through
the UEFI stub and the decompressor into the test kernel.

    uefi_road_checks.py BUILDER_CONFIG KERNEL_DIR [unittest arguments]

Each firmware boots the image twice: once to read the test kernel's report,
then under gdb, stopped at the kernel's entry that the first boot showed, to
read the device tree the kernel was given and check its "/chosen".

The whole road needs start_from_uefi_stub in the image and the real routines
of every part of the stub; while the image lacks the one or still carries the
stand-ins of uefi_stub/road_calls_pending.cpp (the symbol road_call_pending),
the checks are skipped and the program exits with SKIPPED (77).
"""
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE.parent / "qemu"))
from elf_symbols import symbol_addresses  # noqa: E402
from gdb_driver import Stop, run_under_gdb  # noqa: E402
from qemu_boot import Board, boot  # noqa: E402

SKIPPED = 77
CONFIG = KERNEL_DIR = WORK = IMAGE = None
BOARD = Board("virt", "cortex-a15", "1024", 0x40000000)
EDK2_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
EDK2_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"
UBOOT_COMMAND_LINE = "console=ttyAMA0 quarn.road=uefi"
ZERO_FILL = 4096  # the test kernel keeps its state and stack behind its file
FDT_MAGIC = 0xD00DFEED
KERNEL_BASE_ALIGNMENT = 0x200000
KERNEL_OFFSET = 0x8000
SCTLR_M, SCTLR_C = 0x1, 0x4
QEMU_VIRT_UART = 0x09000000


def build_image():
    out = os.path.join(WORK, "uefi_road.img")
    subprocess.run([sys.executable, str(ROOT / "tools" / "build_image.py"), "--config", CONFIG, "--out", out,
                    "--zero-fill", str(ZERO_FILL), "--kernel", os.path.join(KERNEL_DIR, "test_kernel.bin")],
                   check=True, stdout=subprocess.DEVNULL)
    return out


def missing_road(image):
    """Why the image cannot go the whole road yet, or None."""
    symbols = symbol_addresses(image + ".elf")
    if "start_from_uefi_stub" not in symbols:
        return "the image has no start_from_uefi_stub yet"
    if "road_call_pending" in symbols:
        return "the image still carries stand-ins of road calls (uefi_stub/road_calls_pending.cpp)"
    return None


def edk2_arguments(work):
    """edk2 with a fresh variable store, and the image as the removable-media boot file."""
    disk = os.path.join(work, "disk")
    os.makedirs(os.path.join(disk, "EFI", "BOOT"))
    shutil.copyfile(IMAGE, os.path.join(disk, "EFI", "BOOT", "BOOTARM.EFI"))
    variables = os.path.join(work, "vars.fd")
    shutil.copyfile(EDK2_VARS, variables)
    return ["-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={EDK2_CODE}",
            "-drive", f"if=pflash,format=raw,unit=1,file={variables}",
            "-drive", f"file=fat:rw:{disk},format=raw,if=virtio"]


def uboot_arguments(work):
    """U-Boot's distro boot running a script that starts the image with bootefi."""
    disk = os.path.join(work, "disk")
    os.makedirs(disk)
    shutil.copyfile(IMAGE, os.path.join(disk, "boot.efi"))
    script = os.path.join(work, "boot.cmd")
    with open(script, "w") as f:
        f.write("load ${devtype} ${devnum}:${distro_bootpart} ${kernel_addr_r} boot.efi\n"
                f'setenv bootargs "{UBOOT_COMMAND_LINE}"\n'
                "bootefi ${kernel_addr_r}:${filesize} ${fdtcontroladdr}\n")
    subprocess.run(["mkimage", "-A", "arm", "-O", "linux", "-T", "script", "-C", "none", "-d", script,
                    os.path.join(disk, "boot.scr")], check=True, stdout=subprocess.DEVNULL)
    return ["-bios", UBOOT, "-drive", f"file=fat:rw:{disk},format=raw,if=virtio"]


def chosen_property(tree, name, kind="x"):
    """A "/chosen" property of the tree file through fdtget, or None when it is missing."""
    result = subprocess.run(["fdtget", "-t", kind, tree, "/chosen", name], capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else None


class UefiRoad:
    """What both firmware must show; the subclasses say how each is started."""

    def arguments(self, work):
        raise NotImplementedError

    def boot_twice(self):
        with tempfile.TemporaryDirectory(dir=WORK) as work:
            first = boot(BOARD, extra_args=self.arguments(work), timeout=150)
        report = first.report()
        entry = report.number("pc")
        tree_words = (report.number("dtb_totalsize") + 3) // 4 if report.get("dtb") == "yes" else 1
        with tempfile.TemporaryDirectory(dir=WORK) as work:
            second = run_under_gdb(BOARD, extra_args=self.arguments(work), timeout=180,
                                   stops=[Stop(entry, registers=("r0", "r1", "r2", "pc"),
                                               words=(("tree", "$r2", tree_words),))])
        return first, report, second

    def check_road(self, command_line):
        first, report, second = self.boot_twice()
        self.assertIn("EFI stub: Booting Quarn Kernel...", first.serial)
        self.assertIn("EFI stub: Exiting boot services...", first.serial)

        # The kernel at kernel_base + 0x8000, entered with the MMU and data
        # cache off, r1 the UEFI machine type and r2 the stub's tree.
        self.assertEqual("good", report["crc"], report.as_text())
        entry = report.number("pc")
        self.assertEqual(KERNEL_OFFSET, entry % KERNEL_BASE_ALIGNMENT, f"pc {entry:#x}")
        self.assertEqual(0, report.number("r0"))
        self.assertEqual(0xFFFFFFFF, report.number("r1"))
        self.assertEqual(0, report.number("sctlr") & (SCTLR_M | SCTLR_C), report["sctlr"])
        self.assertEqual("yes", report["dtb"])
        self.assertEqual(FDT_MAGIC, report.number("dtb_magic"))
        self.assertLess(report.number("dtb_totalsize"), 0x200000, "the packed size, not the buffer's")
        self.assertEqual(QEMU_VIRT_UART, report.number("uart"), "the firmware's tree went through")

        # The same road the second time, stopped at the kernel's entry.
        stop = second.stop_at(entry)
        self.assertEqual(report.number("r2"), stop.registers["r2"], "the placement is repeatable")
        tree = os.path.join(WORK, f"{type(self).__name__}.dtb")
        with open(tree, "wb") as f:
            f.write(struct.pack(f"<{len(stop.words['tree'])}I", *stop.words["tree"]))
        if command_line:
            self.assertEqual(command_line, chosen_property(tree, "bootargs", "s"))
        else:
            self.assertIsNone(chosen_property(tree, "bootargs", "s"), "no command line, no bootargs")
        self.assertEqual(self.DESCRIPTOR_SIZE, int(chosen_property(tree, "quarn,uefi-mmap-desc-size"), 16))
        self.assertEqual(1, int(chosen_property(tree, "quarn,uefi-mmap-desc-ver"), 16))
        start = [int(w, 16) for w in chosen_property(tree, "quarn,uefi-mmap-start").split()]
        size = int(chosen_property(tree, "quarn,uefi-mmap-size"), 16)
        self.assertEqual(0, start[0])
        self.assertNotEqual(0xFFFFFFFF, start[1], "the exit wrote the map's place over the placeholder")
        self.assertEqual(0, size % self.DESCRIPTOR_SIZE)
        system_table = [int(w, 16) for w in chosen_property(tree, "quarn,uefi-system-table").split()]
        self.assertEqual(0, system_table[0])
        self.assertNotEqual(0, system_table[1])


class Edk2(UefiRoad, unittest.TestCase):
    DESCRIPTOR_SIZE = 48

    def arguments(self, work):
        return edk2_arguments(work)

    def test_removable_media_boot_file_without_load_options(self):
        self.check_road(command_line=None)


class UBoot(UefiRoad, unittest.TestCase):
    DESCRIPTOR_SIZE = 40

    def arguments(self, work):
        return uboot_arguments(work)

    def test_bootefi_with_bootargs(self):
        self.check_road(command_line=UBOOT_COMMAND_LINE)


def main():
    global CONFIG, KERNEL_DIR, WORK, IMAGE
    CONFIG, KERNEL_DIR = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    with tempfile.TemporaryDirectory(prefix="quarn-uefi-road-") as work:
        WORK = work
        IMAGE = build_image()
        reason = missing_road(IMAGE)
        if reason:
            print(f"uefi_road_checks: skipped: {reason}")
            sys.exit(SKIPPED)
        program = unittest.main(verbosity=2, exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
