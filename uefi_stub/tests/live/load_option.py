#!/usr/bin/env python3
"""Writes the Boot#### variable with which U-Boot's boot manager starts a
program from QEMU's virtual FAT disk and offers an initrd file through load
file 2, and the BootOrder variable that names it.

    load_option.py OPTION ORDER PROGRAM INITRD [OPTIONAL_DATA]

OPTION gets an EFI_LOAD_OPTION:

    UINT32   Attributes          LOAD_OPTION_ACTIVE
    UINT16   FilePathListLength  bytes of the device paths that follow the description
    CHAR16   Description[]       NUL-terminated UTF-16LE
    EFI_DEVICE_PATH FilePathList two instances, see below
    UINT8    OptionalData[]      OPTIONAL_DATA as NUL-terminated UTF-16LE (the
                                 load options the program receives), or nothing

The first instance is the program's path, the disk's partition and File(PROGRAM),
closed by an end-of-instance node. The second is the initrd's: the initrd
vendor media node, then the partition again and File(INITRD), closed by the
end-of-path node. ORDER gets BootOrder: the one UINT16 option number, 1.

U-Boot's boot manager matches the partition path against the devices it
knows, so it is written as U-Boot 2023.01 (Debian's qemu_arm build) names
QEMU's `-drive file=fat:rw:DIR,if=virtio`: its root vendor node, the virtio
block vendor node of device 0, and the one MBR partition QEMU's virtual FAT
disk has.
"""
import os
import struct
import sys
import uuid

LOAD_OPTION_ACTIVE = 0x00000001
DESCRIPTION = "Quarn live check"
OPTION_NUMBER = 1

# Device-path node types and sub-types.
HARDWARE_PATH, HARDWARE_VENDOR = 0x01, 0x04
MEDIA_PATH, MEDIA_HARD_DRIVE, MEDIA_VENDOR, MEDIA_FILE_PATH = 0x04, 0x01, 0x03, 0x04
END_PATH, END_INSTANCE, END_ENTIRE = 0x7F, 0x01, 0xFF
NODE_HEADER = struct.Struct("<BBH")

INITRD_MEDIA_GUID = uuid.UUID("5568e427-68fc-4f3d-ac74-ca555231cc68")
UBOOT_ROOT_GUID = uuid.UUID("e61d73b9-a384-4acc-aeab-82e828f3628b")
UBOOT_VIRTIO_BLOCK_GUID = uuid.UUID("63293792-adf5-9325-b99f-4e0e455c1b1e")
VIRTIO_DEVICE_NUMBER = 0
# QEMU's virtual FAT disk: one partition, from sector 63 to the end of a
# 1024 x 16 x 63 geometry, on a disk whose MBR carries this signature.
FAT_PARTITION_NUMBER = 1
FAT_PARTITION_START = 63
FAT_PARTITION_SECTORS = 1024 * 16 * 63 - 63
FAT_DISK_SIGNATURE = 0xBE1AFDFA
MBR_PARTITION_FORMAT, MBR_SIGNATURE_TYPE = 0x01, 0x01


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def node(kind, sub_kind, body=b""):
    return NODE_HEADER.pack(kind, sub_kind, NODE_HEADER.size + len(body)) + body


def vendor_node(kind, guid, data=b""):
    return node(kind, HARDWARE_VENDOR if kind == HARDWARE_PATH else MEDIA_VENDOR, guid.bytes_le + data)


def hard_drive_node(number, start, sectors, mbr_signature):
    signature = struct.pack("<I", mbr_signature).ljust(16, b"\0")
    body = struct.pack("<IQQ", number, start, sectors) + signature + bytes([MBR_PARTITION_FORMAT, MBR_SIGNATURE_TYPE])
    return node(MEDIA_PATH, MEDIA_HARD_DRIVE, body)


def file_node(path):
    return node(MEDIA_PATH, MEDIA_FILE_PATH, utf16z(path))


def fat_partition_path():
    return (vendor_node(HARDWARE_PATH, UBOOT_ROOT_GUID)
            + vendor_node(HARDWARE_PATH, UBOOT_VIRTIO_BLOCK_GUID, bytes([VIRTIO_DEVICE_NUMBER]))
            + hard_drive_node(FAT_PARTITION_NUMBER, FAT_PARTITION_START, FAT_PARTITION_SECTORS, FAT_DISK_SIGNATURE))


def program_and_initrd_paths(program, initrd):
    partition = fat_partition_path()
    return (partition + file_node(program) + node(END_PATH, END_INSTANCE)
            + vendor_node(MEDIA_PATH, INITRD_MEDIA_GUID) + partition + file_node(initrd) + node(END_PATH, END_ENTIRE))


def load_option(program, initrd, optional_data=None):
    paths = program_and_initrd_paths(program, initrd)
    data = utf16z(optional_data) if optional_data is not None else b""
    return struct.pack("<IH", LOAD_OPTION_ACTIVE, len(paths)) + utf16z(DESCRIPTION) + paths + data


def boot_order():
    return struct.pack("<H", OPTION_NUMBER)


def write_boot_entry(option_file, order_file, program, initrd, optional_data=None):
    with open(option_file, "wb") as f:
        f.write(load_option(program, initrd, optional_data))
    with open(order_file, "wb") as f:
        f.write(boot_order())


def boot_manager_script(disk, program, initrd, optional_data=None):
    """Writes the entry's two files into `disk`, the folder behind QEMU's
    virtual FAT disk, and returns the lines of a U-Boot boot script that set
    Boot0001 and BootOrder from them and start the boot manager."""
    files = (("boot0001.bin", "Boot0001"), ("boot0001_order.bin", "BootOrder"))
    write_boot_entry(*(os.path.join(disk, name) for name, _ in files), program, initrd, optional_data)
    lines = []
    for name, variable in files:
        lines += [f"load ${{devtype}} ${{devnum}}:${{distro_bootpart}} ${{loadaddr}} {name}",
                  f"setenv -e -nv -bs -rt -i ${{loadaddr}}:${{filesize}} {variable}"]
    return lines + ["bootefi bootmgr ${fdtcontroladdr}"]


if __name__ == "__main__":
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    write_boot_entry(*sys.argv[1:])
