"""Boots files under qemu-system-arm and reads the test kernel's report.

    from qemu_boot import BOARDS, Load, boot
    result = boot(BOARDS["virt"], kernel="test_kernel.bin")
    report = result.report()            # the report that came through semihosting
    assert result.status == 0 and report["crc"] == "good"

The serial port and the semihosting console go to two separate files, so
their texts never mix: `result.serial`, `result.semihosting`. A run that does
not end by itself within the timeout is killed; `result.timed_out` says so and
every failure text built from the result names it.
"""
from __future__ import annotations

import os
import shutil
import socket
import subprocess
import tempfile
from dataclasses import dataclass

QEMU = "qemu-system-arm"
UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"  # Debian's U-Boot for QEMU's virt board
REPORT_BEGIN = "quarn-test-kernel=begin"
REPORT_END = "quarn-test-kernel=end"


@dataclass(frozen=True)
class Board:
    """A QEMU machine: what -M, -cpu and -m get, and where its RAM starts."""
    machine: str
    cpu: str | None
    memory: str
    ram_base: int
    extra: tuple = ()


# The boards the boot tests use. virt has a device tree in r2 when QEMU loads
# the kernel; the others get a tag list and reach the outside only through
# semihosting.
BOARDS = {
    "virt": Board("virt", "cortex-a15", "256", 0x40000000),
    "virt-hyp": Board("virt,virtualization=on", "cortex-a15", "256", 0x40000000),
    "vexpress-a9": Board("vexpress-a9", None, "128", 0x60000000),
    "realview-pb-a8": Board("realview-pb-a8", None, "128", 0x70000000),
    "realview-pbx-a9": Board("realview-pbx-a9", None, "128", 0x00000000),
    # Processors older than ARMv7.
    "versatilepb": Board("versatilepb", None, "128", 0x00000000),                 # ARM926EJ-S
    "mainstone": Board("mainstone", None, "64", 0xA0000000),                      # PXA270 (XScale)
    "z2": Board("z2", None, "32", 0xA0000000),                                    # PXA270 (XScale)
    "realview-eb-arm1136": Board("realview-eb", "arm1136", "128", 0x00000000),
    "kzm": Board("kzm", None, "128", 0x80000000),                                 # ARM1136
    "realview-eb-arm1176": Board("realview-eb", "arm1176", "128", 0x00000000),
    "raspi0": Board("raspi0", None, "512", 0x00000000),                           # ARM1176
    "realview-eb-mpcore": Board("realview-eb-mpcore", None, "128", 0x00000000),   # ARM11 MPCore
}


@dataclass(frozen=True)
class Load:
    """A file that QEMU's generic loader places, unchanged, at an address."""
    file: str
    address: int


class ReportError(AssertionError):
    """The output holds no complete report."""


class Report:
    """The `key=value` lines between the begin and end lines, in order.

    report["crc"] is the value of a key that occurs once; report.all("pgd")
    lists every value of a repeated key; report.number("pc") reads a hex value.
    """

    def __init__(self, pairs):
        self.pairs = list(pairs)

    def all(self, key):
        return [v for k, v in self.pairs if k == key]

    def __contains__(self, key):
        return any(k == key for k, _ in self.pairs)

    def __getitem__(self, key):
        values = self.all(key)
        if len(values) != 1:
            raise KeyError(f"report has {len(values)} '{key}' lines, expected one; keys: {self.keys()}")
        return values[0]

    def get(self, key, default=None):
        return self[key] if key in self else default

    def number(self, key):
        return int(self[key], 16)

    def keys(self):
        return list(dict.fromkeys(k for k, _ in self.pairs))

    def as_text(self):
        return "".join(f"{k}={v}\n" for k, v in self.pairs)


def parse_report(text):
    """The report in `text`; raises ReportError when it is missing or cut."""
    lines = [line.rstrip("\r") for line in text.split("\n")]
    if lines[-1] == "":
        lines.pop()  # what follows the last newline
    if REPORT_BEGIN not in lines:
        raise ReportError(f"no '{REPORT_BEGIN}' line")
    start = lines.index(REPORT_BEGIN) + 1
    pairs = []
    for line in lines[start:]:
        if line == REPORT_END:
            return Report(pairs)
        key, sep, value = line.partition("=")
        if not sep or not key:
            raise ReportError(f"line {line!r} of the report is not key=value")
        pairs.append((key, value))
    last = f"{pairs[-1][0]}={pairs[-1][1]}" if pairs else REPORT_BEGIN
    raise ReportError(f"report cut after {len(pairs)} lines (no '{REPORT_END}'; last line {last!r})")


@dataclass
class BootResult:
    command: list
    timeout: float
    timed_out: bool
    status: int | None  # QEMU's exit status; None when it was killed
    serial: str
    semihosting: str
    stderr: str  # QEMU's own messages (its stdout and stderr)

    def report(self, channel="semihosting"):
        """The report that arrived on `channel` ("semihosting" or "serial")."""
        text = self.semihosting if channel == "semihosting" else self.serial
        try:
            return parse_report(text)
        except ReportError as error:
            raise ReportError(f"{channel}: {error}\n{self.describe()}") from None

    def describe(self):
        """What happened, for a failure message."""
        if self.timed_out:
            end = f"QEMU did not exit within {self.timeout:g} s and was killed"
        else:
            end = f"QEMU exited with status {self.status}"
        parts = [end, "command: " + " ".join(self.command)]
        for name, text in (("serial", self.serial), ("semihosting", self.semihosting), ("stderr", self.stderr)):
            parts.append(f"--- {name} ({len(text)} bytes){' (last 40 lines)' if text.count(chr(10)) > 40 else ''}:")
            parts.append("\n".join(text.split("\n")[-41:]).rstrip("\n"))
        return "\n".join(parts)


def free_tcp_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def qemu_command(board, serial_path, semihosting_path, kernel=None, loads=(), extra_args=(), gdb_port=None):
    command = [QEMU, "-M", board.machine]
    if board.cpu:
        command += ["-cpu", board.cpu]
    command += ["-m", board.memory, "-display", "none", "-monitor", "none", "-nic", "none",
                "-chardev", f"file,id=quarn_serial,path={serial_path}", "-serial", "chardev:quarn_serial",
                "-chardev", f"file,id=quarn_semihosting,path={semihosting_path}",
                "-semihosting-config", "enable=on,target=native,chardev=quarn_semihosting"]
    if kernel is not None:
        command += ["-kernel", str(kernel)]
    for load in loads:
        command += ["-device", f"loader,file={load.file},addr={load.address:#x},force-raw=on"]
    if gdb_port is not None:
        command += ["-gdb", f"tcp:127.0.0.1:{gdb_port}", "-S"]
    return command + list(board.extra) + list(extra_args)


def qemu_environment():
    # Machines with a sound chip would otherwise try every audio back end.
    return dict(os.environ, QEMU_AUDIO_DRV="none")


class QemuRun:
    """A started QEMU whose output files live in a private folder until
    finish() collects them. Used directly by the gdb driver; boot() wraps it."""

    def __init__(self, board, kernel=None, loads=(), extra_args=(), timeout=60, gdb_port=None):
        self.folder = tempfile.mkdtemp(prefix="quarn-qemu-")
        self.serial_path = os.path.join(self.folder, "serial.txt")
        self.semihosting_path = os.path.join(self.folder, "semihosting.txt")
        self.timeout = timeout
        self.command = qemu_command(board, self.serial_path, self.semihosting_path, kernel, loads, extra_args,
                                    gdb_port)
        self.process = subprocess.Popen(self.command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, env=qemu_environment())

    def finish(self, timeout=None):
        """Waits for QEMU to exit (killing it after `timeout`) and collects its output."""
        timed_out = False
        try:
            output, _ = self.process.communicate(timeout=self.timeout if timeout is None else timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
            self.process.kill()
            output, _ = self.process.communicate()
        result = BootResult(self.command, self.timeout, timed_out, None if timed_out else self.process.returncode,
                            read_text(self.serial_path), read_text(self.semihosting_path),
                            output.decode(errors="replace"))
        shutil.rmtree(self.folder, ignore_errors=True)
        return result


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except FileNotFoundError:
        return ""


def write_uboot_script(work, disk, lines):
    """Makes `lines` U-Boot's boot script, boot.scr in the folder `disk` that
    QEMU offers as a virtual FAT disk; its source is left in `work`."""
    script = os.path.join(work, "boot.cmd")
    with open(script, "w") as f:
        f.write("".join(line + "\n" for line in lines))
    subprocess.run(["mkimage", "-A", "arm", "-O", "linux", "-T", "script", "-C", "none", "-d", script,
                    os.path.join(disk, "boot.scr")], check=True, stdout=subprocess.DEVNULL)


def boot(board, kernel=None, loads=(), extra_args=(), timeout=60):
    """Runs QEMU on `board` until it exits or `timeout` seconds pass.

    kernel: a file for QEMU's own loader (-kernel: RAM base + 0x10000 and,
    on virt, r2 = its device tree). loads: Load records for files placed
    anywhere, unchanged. extra_args: more QEMU arguments.
    """
    return QemuRun(board, kernel, loads, extra_args, timeout).finish()
