#!/usr/bin/env python3
"""Boots the live-check EFI application under QEMU with real firmware and
compares the "live:" lines it prints with what that firmware must give.

edk2 starts it as \\EFI\\BOOT\\BOOTARM.EFI, without load options, or from
its Shell's startup.nsh with a command line (edk2-shell); U-Boot starts it
from a boot script with a command line in bootargs, or through its boot
manager from a Boot#### entry that also offers an initrd on the initrd
device path (uboot-bootmgr). With --tpm, a software TPM (swtpm) sits behind
the board's TPM interface.
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

import load_option

QEMU = ["qemu-system-arm", "-M", "virt", "-cpu", "cortex-a15", "-m", "1024", "-nographic",
        "-monitor", "none", "-serial", "stdio", "-semihosting", "-net", "none"]
EDK2_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
EDK2_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"
# In a U-Boot script a single backslash inside double quotes stays one.
COMMAND_LINE = "quiet efi=debug initrd=\\x.img"
SHELL_COMMAND_LINE = "fs0:\\live.efi initrd=\\x.img initrd=/x.img"
BOOTMGR_COMMAND_LINE = "initrd=\\x.img"

# The file that "initrd=" names: over a page, so that the loader's buffer
# grows. The boot manager's entry offers another one through load file 2.
INITRD_HEAD = "quarn-live-initrd"
INITRD_BYTES = 5000
LOAD_FILE2_HEAD = "quarn-load-file-2"
LOAD_FILE2_BYTES = 9000

# Lines each firmware must show, as regular expressions of whole lines.
COMMON = [
    r"live: signature=1",
    r"live: loaded image status=0x0",
    r"live: device tree magic=0xd00dfeed",
    r"live: first fit status=0x0 aligned=1",
    r"live: pages below status=0x0 page=1",
    r"EFI stub: live: info shown",
    r"EFI stub: Entering in SVC mode with MMU enabled",
    r"live: cpu state status=0x0 installed=1 mode=0x13",
    r"live: handover same=1",
    r"live: kernel region status=0x0 layout=1",
    r"live: done",
]
EXPECTED = {
    "edk2": COMMON + [
        r"live: initrd status=0x0 none",
        r'live: command line "" size=1',
        r"live: options status=0x0 threshold=7",
        r"live: runtime properties=0x0",
        r"live: memory map status=0x0 descriptors=\d+ stride=48 version=1 spare=32",
        # Its serial console shows each unit beyond ASCII as one '?'.
        r"live: utf8 \?\?",
        # The RNG behind the root port goes with its disconnected driver.
        r"live: pci stop rng=1/0 bridges=1 masters=1/0",
    ],
    # Started from memory, the image has no file system on its device.
    "uboot": COMMON + [
        r"EFI stub: ERROR: Failed to handle fs_proto",
        r"live: initrd status=0x0 none",
        r'live: command line "quiet efi=debug initrd=\\x\.img" size=30',
        r"live: options status=0x0 threshold=10",
        r"EFI stub: live: debug shown",
        r"live: runtime properties=0x1b0",
        r"live: memory map status=0x0 descriptors=\d+ stride=40 version=1 spare=\d+",
        r"live: utf8 \u00e9\u20ac",
        r"live: pci stop rng=0/0 bridges=0 masters=0/0",
    ],
    # Both names are the same file: the two copies lie back to back.
    "edk2-shell": COMMON + [
        rf'live: command line "{re.escape(SHELL_COMMAND_LINE)}" size={len(SHELL_COMMAND_LINE) + 1}',
        r"EFI stub: Loaded initrd from command line option",
        rf"live: initrd status=0x0 size={2 * INITRD_BYTES} head={INITRD_HEAD}",
    ],
    # The device path's initrd, measured (no TPM here), and "initrd=" not looked at.
    "uboot-bootmgr": COMMON + [
        rf'live: command line "{re.escape(BOOTMGR_COMMAND_LINE)}" size={len(BOOTMGR_COMMAND_LINE) + 1}',
        r"EFI stub: Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path",
        rf"live: initrd status=0x0 size={LOAD_FILE2_BYTES} head={LOAD_FILE2_HEAD}",
    ],
}
# Without a TPM nothing is copied; with one, the copy walks event by event to
# its end, and the measurement shows in the firmware's log with the digest of
# its data.
NO_TPM = [r"live: tpm none"]
MEASURED_DATA = b"0123456789abcdef"
TPM = [
    r"live: tpm log format=2 walked=(\d+) of \1 events=\d+ final=\d+",
    r"live: tpm measure status=0x0",
    rf"live: tpm last event pcr=9 type=6 sha256={hashlib.sha256(MEASURED_DATA).hexdigest()} tag=0x8f3b22ec "
    r"size=13 text=Quarn initrd",
]
# Shown only when the command line lowered the threshold of debug messages.
DEBUG_LINE = r"EFI stub: live: debug shown"


def start_swtpm(work):
    """A TPM 2.0 in its own process; returns its control socket and pid file."""
    state = os.path.join(work, "tpm")
    os.makedirs(state)
    socket = os.path.join(state, "ctrl.sock")
    pid_file = os.path.join(state, "swtpm.pid")
    subprocess.run(["swtpm", "socket", "--tpm2", "--tpmstate", f"dir={state}",
                    "--ctrl", f"type=unixio,path={socket}", "--flags", "startup-clear",
                    "--pid", f"file={pid_file}", "-d"], check=True, capture_output=True, timeout=30)
    return socket, pid_file


def stop_swtpm(pid_file):
    try:
        with open(pid_file) as f:
            os.kill(int(f.read().strip()), 15)
    except (OSError, ValueError):
        pass


def boot(firmware, efi, work, tpm_socket=None, devices=()):
    disk = os.path.join(work, "disk")
    if firmware == "edk2-shell":
        os.makedirs(disk)
        shutil.copy(efi, os.path.join(disk, "live.efi"))
        with open(os.path.join(disk, "startup.nsh"), "w") as out:
            out.write(SHELL_COMMAND_LINE + "\r\n")
        vars_copy = os.path.join(work, "vars.fd")
        shutil.copy(EDK2_VARS, vars_copy)
        command = QEMU + ["-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={EDK2_CODE}",
                          "-drive", f"if=pflash,format=raw,unit=1,file={vars_copy}"]
    elif firmware == "uboot-bootmgr":
        os.makedirs(disk)
        shutil.copy(efi, os.path.join(disk, "live.efi"))
        with open(os.path.join(disk, "initrd.img"), "wb") as out:
            out.write(LOAD_FILE2_HEAD.encode().ljust(LOAD_FILE2_BYTES, b"-"))
        lines = load_option.boot_manager_script(disk, "\\live.efi", "\\initrd.img", BOOTMGR_COMMAND_LINE)
        script = os.path.join(work, "boot.cmd")
        with open(script, "w") as out:
            out.write("".join(line + "\n" for line in lines))
        subprocess.run(["mkimage", "-A", "arm", "-O", "linux", "-T", "script", "-C", "none", "-d", script,
                        os.path.join(disk, "boot.scr")], check=True, capture_output=True)
        command = QEMU + ["-bios", UBOOT]
    elif firmware == "edk2":
        os.makedirs(os.path.join(disk, "EFI", "BOOT"))
        shutil.copy(efi, os.path.join(disk, "EFI", "BOOT", "BOOTARM.EFI"))
        vars_copy = os.path.join(work, "vars.fd")
        shutil.copy(EDK2_VARS, vars_copy)
        command = QEMU + ["-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={EDK2_CODE}",
                          "-drive", f"if=pflash,format=raw,unit=1,file={vars_copy}"]
        # A function off bus 0, behind a PCI-to-PCI bridge, for the PCI stop.
        command += ["-device", "pcie-root-port,id=live_port,chassis=1",
                    "-device", "virtio-rng-pci,bus=live_port"]
    else:
        os.makedirs(disk)
        shutil.copy(efi, os.path.join(disk, "live.efi"))
        script = os.path.join(work, "boot.cmd")
        with open(script, "w") as out:
            out.write("load ${devtype} ${devnum}:${distro_bootpart} ${kernel_addr_r} live.efi\n")
            out.write(f'setenv bootargs "{COMMAND_LINE}"\n')
            out.write("bootefi ${kernel_addr_r}:${filesize} ${fdtcontroladdr}\n")
        subprocess.run(["mkimage", "-A", "arm", "-O", "linux", "-T", "script", "-C", "none", "-d", script,
                        os.path.join(disk, "boot.scr")], check=True, capture_output=True)
        command = QEMU + ["-bios", UBOOT]
    with open(os.path.join(disk, "x.img"), "wb") as out:
        out.write(INITRD_HEAD.encode().ljust(INITRD_BYTES, b"."))
    command += ["-drive", f"file=fat:rw:{disk},format=raw,if=virtio"] + list(devices)
    if tpm_socket:
        command += ["-chardev", f"socket,id=chrtpm,path={tpm_socket}", "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                    "-device", "tpm-tis-device,tpmdev=tpm0"]
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=150)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def report_verdict(output, status, wrong):
    """Ends the run: with the whole output and every complaint when anything
    was wrong or QEMU did not power off cleanly."""
    if status != 0:
        wrong = wrong + [f"QEMU ended with status {status}"]
    if wrong:
        print(output)
        print("\n".join(wrong), file=sys.stderr)
        sys.exit(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--firmware", choices=sorted(EXPECTED), required=True)
    parser.add_argument("--efi", required=True)
    parser.add_argument("--tpm", action="store_true", help="give the board a software TPM")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        socket, pid_file = start_swtpm(work) if args.tpm else (None, None)
        try:
            status, output = boot(args.firmware, args.efi, work, socket)
        finally:
            if pid_file:
                stop_swtpm(pid_file)
    lines = [line.rstrip("\r") for line in output.splitlines()]
    expected = EXPECTED[args.firmware] + (TPM if args.tpm else NO_TPM)
    if args.tpm:
        # With a TPM, edk2's map changes between the probe and the fill
        # (seen: one descriptor fewer), so the spare room is not exactly 32.
        expected = [pattern.replace("spare=32", r"spare=\d+") for pattern in expected]
        # U-Boot offers an RNG protocol of its own when it has a TPM; the PCI
        # stop disconnects nothing it needs.
        expected = [pattern.replace("rng=0/0", "rng=(0/0|1/1)") for pattern in expected]
    wrong = [f"no line matches {pattern}" for pattern in expected
             if not any(re.fullmatch(pattern, line) for line in lines)]
    if DEBUG_LINE not in expected and any(re.fullmatch(DEBUG_LINE, line) for line in lines):
        wrong.append("a debug message was shown at the initial threshold")
    report_verdict(output, status, wrong)


if __name__ == "__main__":
    main()
