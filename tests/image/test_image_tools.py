#!/usr/bin/env python3
"""The image builder's refusals and the image inspector's verdicts.

    test_image_tools.py BUILDER_CONFIG
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILDER = os.path.join(ROOT, "tools", "build_image.py")
INSPECTOR = os.path.join(ROOT, "tools", "inspect_image.py")
KERNEL_ROOM = 0x1FFB000
CONFIG = None


def build(kernel, out, zero_fill=None):
    command = [sys.executable, BUILDER, "--config", CONFIG, "--kernel", kernel, "--out", out]
    if zero_fill is not None:
        command += ["--zero-fill", str(zero_fill)]
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def inspect(path):
    return subprocess.run([sys.executable, INSPECTOR, "--quiet", path], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


class Builder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.dir.name, "boot.img")

    def tearDown(self):
        self.dir.cleanup()

    def kernel_of(self, size):
        path = os.path.join(self.dir.name, f"kernel-{size}")
        with open(path, "wb") as f:
            f.truncate(size)  # sparse: compresses in moments
        return path

    def assert_refused(self, result, words):
        self.assertNotEqual(0, result.returncode, result.stdout)
        self.assertIn(words, result.stderr)
        self.assertIn("no image written", result.stderr)

    def test_refusals_write_nothing(self):
        cases = [
            ("missing kernel", os.path.join(self.dir.name, "absent"), None, "no such file"),
            ("empty kernel", self.kernel_of(0), None, "is empty"),
            ("one byte over the reserved room", self.kernel_of(KERNEL_ROOM - 16), 17, "exceed"),
            ("zero fill not a number", self.kernel_of(16), "lots", "not a number"),
        ]
        for what, kernel, fill, words in cases:
            with self.subTest(what):
                self.assert_refused(build(kernel, self.out, fill), words)
                self.assertFalse(os.path.exists(self.out))

    def test_refusal_leaves_an_existing_image_alone(self):
        with open(self.out, "wb") as f:
            f.write(b"earlier image")
        self.assert_refused(build(self.kernel_of(0), self.out), "is empty")
        with open(self.out, "rb") as f:
            self.assertEqual(b"earlier image", f.read())

    def test_kernel_filling_the_reserved_room_exactly_builds(self):
        result = build(self.kernel_of(KERNEL_ROOM - 16), self.out, 16)
        self.assertEqual(0, result.returncode, result.stderr)
        verdict = inspect(self.out)
        self.assertEqual(0, verdict.returncode, verdict.stderr)
        with open(self.out, "rb") as f:
            data = f.read()
        ext = struct.unpack_from("<I", data, 0x38)[0]
        self.assertEqual(16, struct.unpack_from("<I", data, ext + 12)[0])  # kernel_zero_fill_bytes


class Inspector(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.image = os.path.join(cls.dir.name, "boot.img")
        kernel = os.path.join(cls.dir.name, "kernel")
        with open(kernel, "wb") as f:
            f.write(bytes((i * 7919 >> 3) & 0xFF for i in range(100000)))
        result = build(kernel, cls.image, 4096)
        assert result.returncode == 0, result.stderr
        with open(cls.image, "rb") as f:
            cls.data = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def word(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def test_good_image(self):
        result = inspect(self.image)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertIn("good", result.stdout)

    def test_first_wrong_field_is_named_with_its_offset(self):
        ext = self.word(0x38)
        size_word = self.word(ext + 8)
        footer = size_word - 12
        cases = [
            # (what is broken, offset, new bytes, field named in the message)
            ("MZ", 0x00, b"XX", "no_op_prologue[0]"),
            ("image magic", 0x24, b"\0\0\0\0", "image_magic"),
            ("image_end", 0x2C, struct.pack("<I", len(self.data) + 0x200), "image_end"),
            ("e_lfanew", 0x3C, struct.pack("<I", 0x80), "pe_header_offset"),
            ("PE machine", 0x44, struct.pack("<H", 0x1C4), "Machine"),
            ("relocations stripped", 0x56, struct.pack("<H", 0x0307), "Characteristics"),
            ("subsystem", 0x9C, struct.pack("<H", 11), "Subsystem"),
            ("SizeOfImage", 0x90, struct.pack("<I", self.word(0x90) + 0x1000), "SizeOfImage"),
            ("data directory", 0xB8, b"\1", "DataDirectory[0]"),
            ("section name", 0xE8, b".TEXT", "section[0].Name"),
            (".data raw size", 0x120, struct.pack("<I", self.word(0x120) + 0x200), ".data.SizeOfRawData"),
            ("filler", 0x200, b"\1", "header filler"),
            ("record tag", ext + 4, b"KLSX", "record_tag"),
            ("kernel_ram_offset", ext + 16, struct.pack("<I", 0x10000), "kernel_ram_offset"),
            ("table end", ext + 24, b"\1", "end of table"),
            ("footer magic", size_word - 2, b"ZY", "stream footer magic"),
            ("footer CRC", footer, b"\0\0\0\0", "footer CRC32"),
            ("index CRC", footer - 4, b"\0\0\0\0", "index CRC32"),
            ("size word", size_word, struct.pack("<I", 1), "kernel_size_word"),
            ("zero fill", size_word + 4, b"\1", "zero fill after kernel_size_word"),
        ]
        for what, offset, patch, field in cases:
            with self.subTest(what):
                broken = bytearray(self.data)
                broken[offset:offset + len(patch)] = patch
                path = os.path.join(self.dir.name, "broken.img")
                with open(path, "wb") as f:
                    f.write(broken)
                result = inspect(path)
                self.assertEqual(1, result.returncode, result.stdout)
                self.assertIn(field, result.stderr)
                self.assertIn(f"offset {offset:#x}", result.stderr)

    def test_truncated_file(self):
        path = os.path.join(self.dir.name, "short.img")
        with open(path, "wb") as f:
            f.write(self.data[:-0x200])
        result = inspect(path)
        self.assertEqual(1, result.returncode)
        self.assertIn("image_end", result.stderr)


if __name__ == "__main__":
    CONFIG = sys.argv[1]
    del sys.argv[1:2]
    unittest.main(verbosity=2)
