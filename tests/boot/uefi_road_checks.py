#!/usr/bin/env python3
"""The image on the UEFI road: started by real firmware in the ways of the
table ROWS (firmware, how the image is started, its load options), through
the UEFI stub and the decompressor into the test kernel; or, for a row with
a damaged image, refused by the stub while the firmware still runs, which
then goes on with what it was doing.

    uefi_road_checks.py BUILDER_CONFIG KERNEL_DIR ROW [unittest arguments]
    uefi_road_checks.py --rows      (the rows' names, one a line, for CMake)

One row per run, so that rows run side by side as separate tests. Each row
boots twice: once to read the test kernel's report, then under gdb, stopped
at the kernel's entry that the first boot showed, where
uefi_handover_reader.py reads what the stub handed over (the device tree,
the exit-time memory map, the system table's configuration tables, the
initrd) for the checks. A refused row boots once, with QEMU's log of the
exceptions taken.
"""
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE.parent / "qemu"))
sys.path.insert(0, str(ROOT / "uefi_stub" / "tests" / "live"))
from elf_symbols import symbol_address  # noqa: E402
from gdb_driver import Stop, run_under_gdb  # noqa: E402
from load_option import boot_manager_script  # noqa: E402
from qemu_boot import UBOOT, Board, boot, write_uboot_script  # noqa: E402
from uefi_handover_reader import (EFI_MEMORY_RUNTIME, EXIT_MEMORY_MAP_GUID, INITRD_MEDIA_GUID,  # noqa: E402
                                  TABLE_ARRAY_OFFSET)

EDK2_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
EDK2_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
SECURE_BOOT = HERE / "secure_boot_test_only"
READER = HERE / "uefi_handover_reader.py"
ZERO_FILL = 4096  # the test kernel keeps its state and stack behind its file
FDT_MAGIC = 0xD00DFEED
KERNEL_BASE_ALIGNMENT = 0x200000
KERNEL_OFFSET = 0x8000
SCTLR_M, SCTLR_C = 0x1, 0x4
MODE_MASK, MODE_SVC, MODE_HYP = 0x1F, 0x13, 0x1A
QEMU_VIRT_UART = 0x09000000
DESCRIPTOR_SIZE = {"edk2": 48, "uboot": 40}

FIRST_RUNTIME_VIRTUAL_ADDRESS = 0x20000000
VIRTUAL_MAP_REFUSED = 0xFFFFFFFFFFFFFFFF
SYSTEM_TABLE_RUNTIME_SERVICES = 56  # offset in the 32-bit EFI_SYSTEM_TABLE

# What every disk holds. The tree file is QEMU's own tree for the board with
# a marker property, so that the kernel can tell it from the firmware's.
TREE_FILE, TREE_MARKER = "road.dtb", "quarn,road-tree"
INITRD_FILE = "road.img"
INITRD_BYTES = b"quarn-road-initrd".ljust(6000, b".")
LOAD_FILE2_FILE = "lf2.img"
LOAD_FILE2_BYTES = b"quarn-road-load-file-2".ljust(9000, b"-")
DIRECTORIES = ("dir", "sub")


@dataclass(frozen=True)
class Row:
    """How a firmware starts the image, and what the kernel must then find.

    start: "removable" (edk2's \\EFI\\BOOT\\BOOTARM.EFI), "shell" (edk2's
    Shell running startup.nsh: "fs0:\\boot.efi" and the options, each line
    of `options` in turn, then a power-off), "qemu-kernel" (edk2's loader of
    QEMU's -kernel, the options from -append), "bootefi" (U-Boot's bootefi
    of the image in memory, the options in bootargs), "bootefi-file" (the
    same, given without its size, so that the image keeps the disk as its
    device), "bootmgr" (U-Boot's boot manager from a Boot#### entry that
    offers LOAD_FILE2_FILE as the initrd, the options as its optional data).
    """
    firmware: str
    start: str
    options: tuple = ()
    machine: str = "virt"
    secure_boot: bool = False
    bootargs: str | None = None      # the kernel's "/chosen/bootargs"; None: none
    tree_from_file: bool = False     # the tree is TREE_FILE's, not the firmware's
    initrd: bytes | None = None      # the initrd the kernel is told of; None: none
    messages: tuple = ()             # stub lines that must be shown, in this order
    damage: str | None = None        # "cut": the file ends inside its payload; "size-word": 0xffffffff there
    ram_fill: int | None = None      # U-Boot fills RAM from kernel_addr_r with this word before the load
    refused: str | None = None       # the stub's one line when it refuses the image

    @property
    def board(self):
        return Board(self.machine, "cortex-a15", "1024", 0x40000000)


SHELL = "fs0:\\boot.efi"
ROWS = {
    "edk2-removable": Row("edk2", "removable", messages=("Using DTB from configuration table",)),
    "edk2-shell-files": Row(
        "edk2", "shell", (f"console=ttyAMA0 dtb=\\{TREE_FILE} initrd=\\{INITRD_FILE}",),
        bootargs=f"{SHELL} console=ttyAMA0 dtb=\\{TREE_FILE} initrd=\\{INITRD_FILE}", tree_from_file=True,
        initrd=INITRD_BYTES, messages=("Loaded initrd from command line option", "Using DTB from command line")),
    # The Shell is refused under Secure Boot ("Security Violation"); edk2's
    # loader of QEMU's -kernel checks the signature as well.
    "edk2-secure-boot": Row(
        "edk2", "qemu-kernel", (f"console=ttyAMA0 dtb=\\{TREE_FILE}",), secure_boot=True,
        bootargs=f"console=ttyAMA0 dtb=\\{TREE_FILE}",
        messages=("UEFI Secure Boot is enabled.", "ERROR: Ignoring DTB from command line.",
                  "Using DTB from configuration table")),
    # A directory is no file: "dtb=" naming one ends that boot, and the Shell
    # goes on to the next line; "initrd=" naming one leaves the kernel
    # without an initrd.
    "edk2-shell-directories": Row(
        "edk2", "shell", ("dtb=\\dir", "console=ttyAMA0 initrd=\\sub\\"),
        bootargs=f"{SHELL} console=ttyAMA0 initrd=\\sub\\",
        messages=("ERROR: Failed to read file", "ERROR: Failed to load device tree!",
                  "ERROR: Failed to update FDT and exit boot services",
                  "ERROR: Failed to read file", "ERROR: Failed to load initrd: 0x80000001",
                  "Using DTB from configuration table")),
    "uboot-bootefi": Row("uboot", "bootefi", ("console=ttyAMA0 quarn.road=uefi",),
                         bootargs="console=ttyAMA0 quarn.road=uefi"),
    # The device path's initrd comes first; "initrd=" is not looked at.
    "uboot-bootmgr": Row("uboot", "bootmgr", (f"console=ttyAMA0 initrd=\\{INITRD_FILE}",),
                         bootargs=f"console=ttyAMA0 initrd=\\{INITRD_FILE}", initrd=LOAD_FILE2_BYTES,
                         messages=("Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path",)),
    "uboot-initrd-directory": Row("uboot", "bootefi-file", ("console=ttyAMA0 initrd=\\dir",),
                                  bootargs="console=ttyAMA0 initrd=\\dir",
                                  messages=("ERROR: Failed to read file", "ERROR: Failed to load initrd: 0x80000001")),
    # U-Boot runs EFI applications in hypervisor mode, with its MMU on.
    "uboot-hypervisor": Row("uboot", "bootefi", ("console=ttyAMA0",), machine="virt,virtualization=on",
                            bootargs="console=ttyAMA0", messages=("Entering in HYP mode with MMU enabled",)),
    # Damaged images, refused before the stub leaves boot services. U-Boot
    # copies what lies past a cut file from RAM, here a fill that an earlier
    # boot may leave: the image's global offset table then holds that fill.
    "uboot-cut-over-fill": Row("uboot", "bootefi", ("console=ttyAMA0",), damage="cut", ram_fill=0x5A5A5A5A,
                               refused="ERROR: The boot image is incomplete"),
    # Over zeroes the stub's own variables are zero too, its message level
    # among them: the line shows all the same.
    "uboot-cut-over-zeroes": Row("uboot", "bootefi", ("console=ttyAMA0",), damage="cut", ram_fill=0,
                                 refused="ERROR: The boot image is incomplete"),
    "uboot-size-word": Row("uboot", "bootefi", ("console=ttyAMA0",), damage="size-word",
                           refused="ERROR: XZ-compressed data is corrupt"),
    "edk2-size-word": Row("edk2", "shell", ("console=ttyAMA0",), damage="size-word",
                          refused="ERROR: XZ-compressed data is corrupt"),
}
# What a refused row's firmware runs next: its script's next command, the
# Shell's next line.
FIRMWARE_GOES_ON = "quarn: the firmware goes on"
# The exceptions of QEMU's -d int log that no firmware takes on a sound road.
FAULTS = ("[Data Abort]", "[Prefetch Abort]", "[Undefined Instruction]")

CONFIG = KERNEL_DIR = WORK = IMAGE = ROW = None


def build_image():
    out = os.path.join(WORK, "uefi_road.img")
    subprocess.run([sys.executable, str(ROOT / "tools" / "build_image.py"), "--config", CONFIG, "--out", out,
                    "--zero-fill", str(ZERO_FILL), "--kernel", os.path.join(KERNEL_DIR, "test_kernel.bin")],
                   check=True, stdout=subprocess.DEVNULL)
    return out


def signed_image():
    signed = os.path.join(WORK, "uefi_road.signed.img")
    if not os.path.exists(signed):
        subprocess.run(["sbsign", "--key", str(SECURE_BOOT / "sb.key"), "--cert", str(SECURE_BOOT / "sb.crt"),
                        "--output", signed, IMAGE], check=True, capture_output=True)
    return signed


def marked_tree(row):
    """QEMU's tree for the row's board with the marker property, made once."""
    tree = os.path.join(WORK, TREE_FILE)
    if not os.path.exists(tree):
        subprocess.run(["qemu-system-arm", "-M", f"{row.machine},dumpdtb={tree}", "-cpu", "cortex-a15",
                        "-m", "1024", "-display", "none", "-nic", "none"], check=True, capture_output=True)
        subprocess.run(["fdtput", "-t", "s", tree, "/", TREE_MARKER, "from dtb="], check=True)
    return tree


def fill_disk(row, disk):
    os.makedirs(disk)
    shutil.copyfile(marked_tree(row), os.path.join(disk, TREE_FILE))
    pathlib.Path(disk, INITRD_FILE).write_bytes(INITRD_BYTES)
    pathlib.Path(disk, LOAD_FILE2_FILE).write_bytes(LOAD_FILE2_BYTES)
    for directory in DIRECTORIES:
        os.makedirs(os.path.join(disk, directory))
        pathlib.Path(disk, directory, "inside.txt").write_text("a file in a directory\n")


def edk2_arguments(row, work, disk):
    variables = os.path.join(work, "vars.fd")
    if row.secure_boot:
        with open(variables, "wb") as out:
            subprocess.run(["xz", "-dc", str(SECURE_BOOT / "AAVMF32_VARS_secureboot.fd.xz")], stdout=out, check=True)
    else:
        shutil.copyfile(EDK2_VARS, variables)
    arguments = ["-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={EDK2_CODE}",
                 "-drive", f"if=pflash,format=raw,unit=1,file={variables}"]
    if row.start == "removable":
        os.makedirs(os.path.join(disk, "EFI", "BOOT"))
        shutil.copyfile(IMAGE, os.path.join(disk, "EFI", "BOOT", "BOOTARM.EFI"))
    elif row.start == "shell":
        shutil.copyfile(IMAGE, os.path.join(disk, "boot.efi"))
        lines = [f"{SHELL} {options}" for options in row.options]
        lines += [f"echo {FIRMWARE_GOES_ON}"] if row.refused else []
        lines += ["reset -s"]
        pathlib.Path(disk, "startup.nsh").write_text("".join(line + "\r\n" for line in lines))
    elif row.start == "qemu-kernel":
        arguments += ["-kernel", signed_image() if row.secure_boot else IMAGE, "-append", row.options[0]]
    else:
        raise ValueError(f"edk2 has no start {row.start!r}")
    return arguments


def uboot_arguments(row, work, disk):
    load = "load ${devtype} ${devnum}:${distro_bootpart} ${kernel_addr_r} boot.efi"
    shutil.copyfile(IMAGE, os.path.join(disk, "boot.efi"))
    if row.start in ("bootefi", "bootefi-file"):
        image = "${kernel_addr_r}:${filesize}" if row.start == "bootefi" else "${kernel_addr_r}"
        # The fill reaches well past the file, as far as U-Boot copies the image.
        fill = ([] if row.ram_fill is None else
                [f"mw.l ${{kernel_addr_r}} {row.ram_fill:#x} {(os.path.getsize(IMAGE) + 0x40000) // 4:#x}"])
        then = [f"echo {FIRMWARE_GOES_ON}", "poweroff"] if row.refused else []
        write_uboot_script(work, disk, fill + [load, f'setenv bootargs "{row.options[0]}"',
                                               f"bootefi {image} ${{fdtcontroladdr}}"] + then)
    elif row.start == "bootmgr":
        write_uboot_script(work, disk, boot_manager_script(disk, "\\boot.efi", f"\\{LOAD_FILE2_FILE}", row.options[0]))
    else:
        raise ValueError(f"U-Boot has no start {row.start!r}")
    return ["-bios", UBOOT]


def qemu_arguments(row, work):
    disk = os.path.join(work, "disk")
    fill_disk(row, disk)
    arguments = (edk2_arguments if row.firmware == "edk2" else uboot_arguments)(row, work, disk)
    return arguments + ["-drive", f"file=fat:rw:{disk},format=raw,if=virtio"]


def fdtget(tree, node, name, kind="x"):
    """A property of the tree file through fdtget, or None when it is missing."""
    result = subprocess.run(["fdtget", "-t", kind, tree, node, name], capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else None


def expected_virtual_starts(descriptors):
    """VirtualStart of each runtime descriptor, in map order, as the stub
    lays the runtime regions out: packed from FIRST_RUNTIME_VIRTUAL_ADDRESS,
    each keeping its place in its 64 KiB block, and its 2 MiB alignment
    when it is a 2 MiB-aligned region of at least 2 MiB."""
    base, starts = FIRST_RUNTIME_VIRTUAL_ADDRESS, []
    for physical, _, pages, attribute in descriptors:
        if not attribute & EFI_MEMORY_RUNTIME:
            continue
        offset = physical % 0x10000
        span = pages * 4096 + offset
        alignment = 0x200000 if physical % 0x200000 == 0 and span >= 0x200000 else 0x10000
        base = ((base - 1) | (alignment - 1)) + 1
        starts.append(base + offset)
        base += span
    return starts


def first_boot(row, extra_args=()):
    """The row's plain boot. Under a loaded machine the firmware has been seen
    to stall before it starts any application (its banner, then nothing for
    minutes); such a boot says nothing of the image, so it is made once more.
    A stall after the stub has spoken is the image's and stays a failure."""
    for attempt in (1, 2):
        with tempfile.TemporaryDirectory(dir=WORK) as work:
            result = boot(row.board, extra_args=qemu_arguments(row, work) + list(extra_args), timeout=150)
        stalled_in_firmware = result.timed_out and "EFI stub" not in result.serial and not result.semihosting
        if not stalled_in_firmware or attempt == 2:
            return result
        print(f"{row.firmware} ({row.start}): the firmware stalled before starting the image; booting once more",
              file=sys.stderr)


class UefiRoad(unittest.TestCase):
    """Both boots of one row are made once; each test looks at one side."""
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        row = cls.row = ROW
        cls.first = first_boot(row)
        cls.report = cls.first.report()
        cls.entry = cls.report.number("pc")
        with tempfile.TemporaryDirectory(dir=WORK) as work:
            cls.second = run_under_gdb(row.board, extra_args=qemu_arguments(row, work), timeout=180,
                                       stops=[Stop(cls.entry, registers=("r0", "r1", "r2", "pc", "cpsr"),
                                                   reader=str(READER))])
        cls.stop = cls.second.stop_at(cls.entry)
        cls.handed_over = cls.stop.reader or {}
        cls.tree = os.path.join(WORK, "handed_over.dtb")
        if "tree" in cls.handed_over:
            pathlib.Path(cls.tree).write_bytes(bytes.fromhex(cls.handed_over["tree"]))

    def setUp(self):
        self.assertNotIn("reader_error", self.handed_over, self.handed_over.get("reader_error"))

    def chosen(self, name):
        return bytes.fromhex(self.handed_over["chosen"][name])

    def chosen_number(self, name):
        return int.from_bytes(self.chosen(name), "big")

    def descriptors(self):
        data = bytes.fromhex(self.handed_over["descriptors"])
        stride = self.chosen_number("quarn,uefi-mmap-desc-size")
        return [struct.unpack_from("<8xQQQQ", data, at) for at in range(0, len(data), stride)]

    def table(self, guid):
        """The RAM address of the configuration table under guid, or None."""
        found = [in_ram for g, _, in_ram in self.handed_over["tables"] if g == guid]
        self.assertLessEqual(len(found), 1, f"two tables under {guid}")
        return found[0] if found else None

    def test_messages(self):
        lines = [line.rstrip("\r") for line in self.first.serial.split("\n")]
        # A line may begin with the firmware's terminal controls.
        stub = [line.partition("EFI stub: ")[2] for line in lines if "EFI stub: " in line]
        self.assertEqual("Booting Quarn Kernel...", stub[0] if stub else None, self.first.serial)
        expected = list(self.row.messages) + ["Exiting boot services..."]
        at = 0
        for line in stub:
            if at < len(expected) and line == expected[at]:
                at += 1
        self.assertEqual(len(expected), at, f"not shown, in this order: {expected[at:]}\n{self.first.serial}")

    def test_kernel_entry(self):
        """At kernel_base + 0x8000 with the MMU and data cache off, r1 the
        UEFI machine type and r2 the stub's packed tree."""
        report = self.report
        self.assertEqual("good", report["crc"], report.as_text())
        self.assertEqual(KERNEL_OFFSET, self.entry % KERNEL_BASE_ALIGNMENT, f"pc {self.entry:#x}")
        self.assertEqual(0, report.number("r0"))
        self.assertEqual(0xFFFFFFFF, report.number("r1"))
        self.assertEqual(0, report.number("sctlr") & (SCTLR_M | SCTLR_C), report["sctlr"])
        hypervisor = "virtualization=on" in self.row.machine
        self.assertEqual(MODE_HYP if hypervisor else MODE_SVC, report.number("cpsr") & MODE_MASK, report["cpsr"])
        if hypervisor:
            self.assertEqual(0, report.number("hsctlr") & (SCTLR_M | SCTLR_C), report["hsctlr"])
        self.assertEqual("yes", report["dtb"])
        self.assertEqual(FDT_MAGIC, report.number("dtb_magic"))
        self.assertLess(report.number("dtb_totalsize"), 0x200000, "the packed size, not the buffer's")
        self.assertEqual(QEMU_VIRT_UART, report.number("uart"), "a tree of this board went through")
        self.assertEqual(report.number("r2"), self.stop.registers["r2"], "the placement is repeatable")

    def test_tree_and_command_line(self):
        self.assertEqual(self.row.bootargs, fdtget(self.tree, "/chosen", "bootargs", "s"))
        self.assertEqual("from dtb=" if self.row.tree_from_file else None, fdtget(self.tree, "/", TREE_MARKER, "s"))
        system_table = struct.unpack(">II", self.chosen("quarn,uefi-system-table"))
        self.assertEqual(0, system_table[0])
        self.assertNotEqual(0, system_table[1])

    def test_memory_map_is_the_installed_exit_map(self):
        stride = self.chosen_number("quarn,uefi-mmap-desc-size")
        size = self.chosen_number("quarn,uefi-mmap-size")
        start = self.chosen_number("quarn,uefi-mmap-start")
        self.assertEqual(DESCRIPTOR_SIZE[self.row.firmware], stride)
        self.assertEqual(1, self.chosen_number("quarn,uefi-mmap-desc-ver"))
        self.assertLess(start, 1 << 32)
        self.assertEqual(0, size % stride)
        record = self.table(EXIT_MEMORY_MAP_GUID)
        self.assertIsNotNone(record, f"no exit-map table among {self.handed_over['tables']}")
        self.assertEqual(record + 24, start, "the descriptors follow the installed record")
        fields = struct.unpack("<6I", bytes.fromhex(self.handed_over["exit_record"]))
        self.assertEqual((size, stride, 1), fields[:3], "the record describes the map the tree names")
        self.assertGreaterEqual(fields[4], size, "within the record's capacity")

    def test_runtime_regions_virtual_layout(self):
        descriptors = self.descriptors()
        runtime = [d for d in descriptors if d[3] & EFI_MEMORY_RUNTIME]
        self.assertTrue(runtime, "the firmware has runtime regions")
        virtual = [d[1] for d in runtime]
        self.assertNotIn(VIRTUAL_MAP_REFUSED, virtual, "the firmware refused the virtual map")
        self.assertEqual([hex(v) for v in expected_virtual_starts(descriptors)], [hex(v) for v in virtual])

    def test_firmware_took_the_virtual_map(self):
        """Its own pointers in the system table now lie in the virtual
        layout: SetVirtualAddressMap was accepted and carried out."""
        runtime = [(virtual, pages * 4096) for _, virtual, pages, attribute in self.descriptors()
                   if attribute & EFI_MEMORY_RUNTIME]
        fields = struct.unpack_from("<I", bytes.fromhex(self.handed_over["system_table"]), SYSTEM_TABLE_RUNTIME_SERVICES)
        fields += struct.unpack_from("<I", bytes.fromhex(self.handed_over["system_table"]), TABLE_ARRAY_OFFSET)
        for name, pointer in zip(("RuntimeServices", "ConfigurationTable"), fields):
            self.assertTrue(any(start <= pointer < start + size for start, size in runtime),
                            f"{name} {pointer:#x} outside the virtual layout {[(hex(a), b) for a, b in runtime]}")

    def test_initrd(self):
        record = self.table(INITRD_MEDIA_GUID)
        if self.row.initrd is None:
            self.assertIsNone(record, "an initrd table without an initrd")
            return
        self.assertIsNotNone(record, f"no initrd table among {self.handed_over['tables']}")
        initrd = self.handed_over["initrd"]
        self.assertEqual(len(self.row.initrd), initrd["size"])
        self.assertEqual(self.row.initrd, bytes.fromhex(initrd["head"]))


class UefiRefusal(unittest.TestCase):
    """A damaged image: the stub says why in one line and returns, the
    firmware runs what comes next, and nothing faults or starts a kernel."""

    @classmethod
    def setUpClass(cls):
        cls.log = os.path.join(WORK, "exceptions.log")
        cls.result = first_boot(ROW, extra_args=["-d", "int", "-D", cls.log])

    def test_refused_and_the_firmware_goes_on(self):
        serial = self.result.serial
        lines = [line.rstrip("\r") for line in serial.split("\n")]
        stub = [line.partition("EFI stub: ")[2] for line in lines if "EFI stub: " in line]
        self.assertEqual([ROW.refused], stub, self.result.describe())
        refused_at = serial.index(ROW.refused)
        self.assertIn(FIRMWARE_GOES_ON, serial[refused_at:], self.result.describe())
        self.assertFalse(self.result.timed_out, self.result.describe())

    def test_no_fault_and_no_kernel(self):
        with open(self.log, errors="replace") as f:
            faults = [line.strip() for line in f if line.startswith("Taking exception") and
                      any(fault in line for fault in FAULTS)]
        self.assertEqual([], faults[:5], self.result.describe())
        self.assertNotIn("quarn-test-kernel", self.result.semihosting)
        for text in ("Uncompressing", "Exiting boot services", "Synchronous Exception", "data abort", "resetting"):
            self.assertNotIn(text, self.result.serial, self.result.describe())


def damaged_image(image, damage):
    """A copy of the image with the row's damage."""
    data = bytearray(pathlib.Path(image).read_bytes())
    payload, size_word = (symbol_address(image + ".elf", name) for name in ("kernel_payload", "kernel_size_word"))
    if damage == "cut":
        data = data[:(payload + size_word) // 2]
    elif damage == "size-word":
        struct.pack_into("<I", data, size_word, 0xFFFFFFFF)
    else:
        raise ValueError(f"no damage {damage!r}")
    damaged = os.path.join(WORK, "damaged.img")
    pathlib.Path(damaged).write_bytes(data)
    return damaged


def main():
    global CONFIG, KERNEL_DIR, WORK, IMAGE, ROW
    if sys.argv[1:] == ["--rows"]:
        print("\n".join(ROWS))
        return
    CONFIG, KERNEL_DIR, row_name = sys.argv[1:4]
    del sys.argv[1:4]
    ROW = ROWS[row_name]
    with tempfile.TemporaryDirectory(prefix=f"quarn-uefi-road-{row_name}-") as work:
        WORK = work
        IMAGE = build_image()
        if ROW.damage:
            IMAGE = damaged_image(IMAGE, ROW.damage)
        program = unittest.main(defaultTest="UefiRefusal" if ROW.refused else "UefiRoad", verbosity=2, exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
