#!/usr/bin/env python3
"""Boots the live-check EFI application under QEMU with real firmware and
compares the "live:" lines it prints with what that firmware must give.

edk2 starts it as \\EFI\\BOOT\\BOOTARM.EFI, without load options; U-Boot
starts it from a boot script with a command line in bootargs.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

QEMU = ["qemu-system-arm", "-M", "virt", "-cpu", "cortex-a15", "-m", "1024", "-nographic",
        "-monitor", "none", "-serial", "stdio", "-semihosting", "-net", "none"]
EDK2_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
EDK2_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"
# In a U-Boot script a single backslash inside double quotes stays one.
COMMAND_LINE = "quiet efi=debug initrd=\\x.img"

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
        r'live: command line "" size=1',
        r"live: options status=0x0 threshold=7",
        r"live: runtime properties=0x0",
        r"live: memory map status=0x0 descriptors=\d+ stride=48 version=1 spare=32",
        # Its serial console shows each unit beyond ASCII as one '?'.
        r"live: utf8 \?\?",
        # The RNG behind the root port goes with its disconnected driver.
        r"live: pci stop rng=1/0 bridges=1 masters=1/0",
    ],
    "uboot": COMMON + [
        r'live: command line "quiet efi=debug initrd=\\x\.img" size=30',
        r"live: options status=0x0 threshold=10",
        r"EFI stub: live: debug shown",
        r"live: runtime properties=0x1b0",
        r"live: memory map status=0x0 descriptors=\d+ stride=40 version=1 spare=\d+",
        r"live: utf8 \u00e9\u20ac",
        r"live: pci stop rng=0/0 bridges=0 masters=0/0",
    ],
}
# Shown only when the command line lowered the threshold of debug messages.
DEBUG_LINE = r"EFI stub: live: debug shown"


def boot(firmware, efi, work, devices=()):
    disk = os.path.join(work, "disk")
    if firmware == "edk2":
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
    command += ["-drive", f"file=fat:rw:{disk},format=raw,if=virtio"] + list(devices)
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=150)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--firmware", choices=sorted(EXPECTED), required=True)
    parser.add_argument("--efi", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        status, output = boot(args.firmware, args.efi, work)
    lines = [line.rstrip("\r") for line in output.splitlines()]
    expected = EXPECTED[args.firmware]
    wrong = [f"no line matches {pattern}" for pattern in expected
             if not any(re.fullmatch(pattern, line) for line in lines)]
    if DEBUG_LINE not in expected and any(re.fullmatch(DEBUG_LINE, line) for line in lines):
        wrong.append("a debug message was shown at the initial threshold")
    if status != 0:
        wrong.append(f"QEMU ended with status {status}")
    if wrong:
        print(output)
        print("\n".join(wrong), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
