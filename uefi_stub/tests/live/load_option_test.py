#!/usr/bin/env python3
"""Decodes what load_option.py writes, field by field and node by node, by a
reading of the EFI_LOAD_OPTION and device-path formats of its own."""
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid

TOOL = pathlib.Path(__file__).resolve().parent / "load_option.py"
INITRD_MEDIA = uuid.UUID("5568e427-68fc-4f3d-ac74-ca555231cc68")


def read_utf16z(data, at):
    """The NUL-terminated UTF-16LE text at `at`, and the offset after its NUL."""
    end = at
    while data[end:end + 2] != b"\0\0":
        if end + 2 > len(data):
            raise ValueError(f"no NUL after the text at {at}")
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def read_instances(paths):
    """The device-path instances as lists of (type, sub-type, body); the list
    must end with the end-of-path node exactly at its length."""
    instances, current, at = [], [], 0
    while True:
        if at + 4 > len(paths):
            raise ValueError(f"a node header runs past the list at {at}")
        kind, sub_kind, length = struct.unpack_from("<BBH", paths, at)
        if length < 4 or at + length > len(paths):
            raise ValueError(f"node ({kind:#x}, {sub_kind:#x}) at {at} has length {length}")
        body = paths[at + 4:at + length]
        at += length
        if kind == 0x7F:
            if body:
                raise ValueError("an end node with a body")
            instances.append(current)
            current = []
            if sub_kind == 0xFF:
                if at != len(paths):
                    raise ValueError(f"{len(paths) - at} bytes after the end-of-path node")
                return instances
            if sub_kind != 0x01:
                raise ValueError(f"end node of sub-type {sub_kind:#x}")
        else:
            current.append((kind, sub_kind, body))


def decode(option):
    attributes, path_bytes = struct.unpack_from("<IH", option, 0)
    description, at = read_utf16z(option, 6)
    paths = option[at:at + path_bytes]
    if len(paths) != path_bytes:
        raise ValueError("the file-path list runs past the option")
    return attributes, description, read_instances(paths), option[at + path_bytes:]


class LoadOptionTool(unittest.TestCase):
    def write(self, *arguments):
        with tempfile.TemporaryDirectory() as work:
            option, order = os.path.join(work, "boot0001.bin"), os.path.join(work, "order.bin")
            subprocess.run([sys.executable, str(TOOL), option, order, *arguments], check=True)
            return pathlib.Path(option).read_bytes(), pathlib.Path(order).read_bytes()

    def check_partition(self, nodes):
        """U-Boot's root, its virtio block device 0 and QEMU's FAT partition."""
        self.assertEqual(3, len(nodes), nodes)
        (root_type, root_sub, root), (block_type, block_sub, block), (hd_type, hd_sub, hd) = nodes
        self.assertEqual((1, 4), (root_type, root_sub))
        self.assertEqual(uuid.UUID("e61d73b9-a384-4acc-aeab-82e828f3628b"), uuid.UUID(bytes_le=root))
        self.assertEqual((1, 4), (block_type, block_sub))
        self.assertEqual(uuid.UUID("63293792-adf5-9325-b99f-4e0e455c1b1e"), uuid.UUID(bytes_le=block[:16]))
        self.assertEqual(b"\0", block[16:], "virtio device number 0")
        self.assertEqual((4, 1, 38), (hd_type, hd_sub, len(hd)))
        number, start, sectors = struct.unpack_from("<IQQ", hd)
        self.assertEqual((1, 63, 0xFBFC1), (number, start, sectors))
        self.assertEqual(struct.pack("<I", 0xBE1AFDFA) + bytes(12), hd[20:36], "MBR signature")
        self.assertEqual(b"\x01\x01", hd[36:], "MBR format, MBR signature type")

    def check_file(self, node, path):
        kind, sub_kind, body = node
        self.assertEqual((4, 4), (kind, sub_kind))
        self.assertEqual((path, len(body)), read_utf16z(body, 0))

    def test_program_and_initrd_paths_and_optional_data(self):
        cases = [
            ("a command line", ("\\live.efi", "\\initrd.img", "initrd=\\x.img"), "initrd=\\x.img\0"),
            ("an empty command line", ("\\boot.efi", "\\r.img", ""), "\0"),
            ("no optional data", ("\\boot.efi", "\\r.img"), ""),
        ]
        for what, arguments, data in cases:
            with self.subTest(what):
                option, order = self.write(*arguments)
                attributes, description, instances, optional = decode(option)
                self.assertEqual(1, attributes, "LOAD_OPTION_ACTIVE alone")
                self.assertTrue(description)
                self.assertEqual(2, len(instances), instances)
                program, initrd = instances
                self.check_partition(program[:3])
                self.check_file(program[3], arguments[0])
                self.assertEqual(4, len(program))
                self.assertEqual((4, 3), initrd[0][:2], "the initrd vendor media node")
                self.assertEqual(INITRD_MEDIA, uuid.UUID(bytes_le=initrd[0][2]))
                self.check_partition(initrd[1:4])
                self.check_file(initrd[4], arguments[1])
                self.assertEqual(5, len(initrd))
                self.assertEqual(data.encode("utf-16-le"), optional)
                self.assertEqual(struct.pack("<H", 1), order, "BootOrder names Boot0001")


if __name__ == "__main__":
    unittest.main(verbosity=2)
