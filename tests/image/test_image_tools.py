#!/usr/bin/env python3
"""The image builder's refusals and the image inspector's verdicts.

    test_image_tools.py BUILDER_CONFIG
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILDER = os.path.join(ROOT, "tools", "build_image.py")
INSPECTOR = os.path.join(ROOT, "tools", "inspect_image.py")
sys.path.insert(0, os.path.join(ROOT, "tools"))
from image_layout import KERNEL_ROOM  # noqa: E402

CONFIG = None
XZ_ARM_LZMA2 = ["--arm", "--lzma2=preset=6,dict=32MiB"]


def builder_command(kernel, out, zero_fill=None, config=None):
    command = [sys.executable, BUILDER, "--config", config or CONFIG, "--kernel", kernel, "--out", out]
    if zero_fill is not None:
        command += ["--zero-fill", str(zero_fill)]
    return command


def build(kernel, out, zero_fill=None, config=None):
    # A builder that opened a FIFO as its kernel would wait for a writer.
    return subprocess.run(builder_command(kernel, out, zero_fill, config), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=120)


def build_from_stream(stream, kernel_size, out):
    return subprocess.run([sys.executable, BUILDER, "--config", CONFIG, "--stream", stream,
                           "--kernel-size", str(kernel_size), "--out", out],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def inspect(path, elf=None):
    command = [sys.executable, INSPECTOR, "--quiet", path] + (["--elf", elf] if elf else [])
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def listing(folder):
    return sorted(os.listdir(folder))


def in_private_mounts(mounts, script, *args, busy=()):
    """Runs a shell script in a mount namespace of its own, with a tmpfs
    mounted on each (folder, options), so that a read-only or a full file
    system can be shown without changing the machine's, and each file of
    busy bound onto itself, so that a rename onto it fails (EBUSY). None
    when this machine allows no such namespace."""
    mount = "".join(f'mount -t tmpfs -o {options} quarn-test "{folder}" || exit 97\n'
                    for folder, options in mounts)
    mount += "".join(f'mount --bind "{path}" "{path}" || exit 97\n' for path in busy)
    try:
        result = subprocess.run(["unshare", "--map-root-user", "--mount", "sh", "-c", mount + script, *args],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    except FileNotFoundError:
        return None
    if result.returncode == 97 or "unshare:" in result.stderr:
        return None
    return result


def with_index(stream, count_bytes, slack):
    """The one-block stream with its index written anew: the record count as
    count_bytes, then the record as it was, padding and CRC32, then slack
    (counted in the footer's backward size)."""
    backward = struct.unpack_from("<I", stream, len(stream) - 8)[0]
    start = len(stream) - 12 - (backward + 1) * 4
    end = start + 2  # past the indicator and the one-byte count
    for _ in range(2):  # the unpadded and the uncompressed size
        while stream[end] & 0x80:
            end += 1
        end += 1
    body = b"\0" + count_bytes + stream[start + 2:end]
    body += bytes(-len(body) % 4)
    index = body + struct.pack("<I", zlib.crc32(body)) + slack
    fields = struct.pack("<I", len(index) // 4 - 1) + stream[-4:-2]
    return stream[:start] + index + struct.pack("<I", zlib.crc32(fields)) + fields + b"YZ"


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

    def assert_one_line_refusal(self, result, words):
        self.assert_refused(result, words)
        self.assertNotIn("Traceback", result.stderr)
        self.assertEqual(2, len(result.stderr.splitlines()), result.stderr)

    def test_paths_that_cannot_take_part_are_one_line_refusals(self):
        d = self.dir.name
        kernel = self.kernel_of(4096)
        elf_kernel = os.path.join(d, "kernel.elf")
        shutil.copyfile(kernel, elf_kernel)
        folder = os.path.join(d, "folder")
        os.mkdir(folder)
        os.mkfifo(os.path.join(d, "fifo"))
        os.symlink(kernel, os.path.join(d, "link"))
        os.link(kernel, os.path.join(d, "hard"))
        with open(os.path.join(d, "not.json"), "w") as f:
            f.write("{ half")
        # Things planted at the names the build stages its files under.
        os.symlink(kernel, os.path.join(d, ".linked.img.partial"))
        os.symlink(kernel, os.path.join(d, ".linked-elf.img.elf.partial"))
        os.symlink(os.path.join(d, "made-through-a-link"), os.path.join(d, ".dangling.img.map.partial"))
        cases = [
            # (what, kernel, out, config, words in the message)
            ("config missing", kernel, self.out, os.path.join(d, "absent.json"), "No such file"),
            ("config not JSON", kernel, self.out, os.path.join(d, "not.json"), "is not JSON"),
            ("config a directory", kernel, self.out, folder, "Is a directory"),
            ("out an existing directory", kernel, folder, None, "is a directory"),
            ("out a FIFO", kernel, os.path.join(d, "fifo"), None, "is a FIFO"),
            ("out under a file", kernel, os.path.join(kernel, "boot.img"), None, "is not a directory"),
            ("out deeper under a file", kernel, os.path.join(kernel, "sub", "boot.img"), None, "Not a directory"),
            ("out the kernel", kernel, kernel, None, "is the kernel"),
            ("out the kernel by another path", kernel, os.path.join(folder, "..", os.path.basename(kernel)), None,
             "is the kernel"),
            ("out a link to the kernel", kernel, os.path.join(d, "link"), None, "is the kernel"),
            ("out a hard link of the kernel", kernel, os.path.join(d, "hard"), None, "is the kernel"),
            ("out's ELF side file the kernel", elf_kernel, os.path.join(d, "kernel"), None, "is the kernel"),
            ("kernel a directory", folder, self.out, None, "is a directory"),
            ("kernel a FIFO", os.path.join(d, "fifo"), self.out, None, "is a FIFO"),
            ("kernel a character device", "/dev/null", self.out, None, "is a character device"),
            ("a link to the kernel at the image's staged name", kernel, os.path.join(d, "linked.img"), None,
             "is a symbolic link"),
            ("a link to the kernel at the ELF file's staged name", kernel, os.path.join(d, "linked-elf.img"), None,
             "is a symbolic link"),
            ("a link to nothing at the map's staged name", kernel, os.path.join(d, "dangling.img"), None,
             "is a symbolic link"),
        ]
        for what, kernel_path, out, config, words in cases:
            with self.subTest(what):
                before = listing(d), listing(folder)
                self.assert_one_line_refusal(build(kernel_path, out, config=config), words)
                self.assertEqual(before, (listing(d), listing(folder)))
                for path in (kernel, elf_kernel):
                    with open(path, "rb") as f:
                        self.assertEqual(bytes(4096), f.read())

    def test_full_and_read_only_places_are_one_line_refusals_and_leave_nothing(self):
        kernel = self.kernel_of(4096)
        result = build(kernel, self.out)
        self.assertEqual(0, result.returncode, result.stderr)
        image_pages = -(-os.path.getsize(self.out) // 4096)
        cases = [
            # (what, tmpfs options, out inside it, words)
            ("read-only file system", "ro,size=1m", "boot.img", "Read-only file system"),
            ("read-only, with a folder to make", "ro,size=1m", "sub/boot.img", "Read-only file system"),
            ("full before the image is staged", "size=16k", "boot.img", "boot.img: No space left on device"),
            ("full, with folders to make", "size=16k", "sub/deeper/boot.img", "boot.img: No space left on device"),
            ("full once the image is staged, before its ELF file", f"size={(image_pages + 1) * 4}k", "boot.img",
             "boot.img.elf: No space left on device"),
        ]
        for what, options, out, words in cases:
            with self.subTest(what):
                place = tempfile.mkdtemp(dir=self.dir.name)
                # The builder's messages, its exit status, then what the place holds.
                result = in_private_mounts([(place, options)], '"$@" 2>&1; echo "exit $?"; ls -A "$0"',
                                           place, *builder_command(kernel, os.path.join(place, out)))
                if result is None:
                    self.skipTest("this machine allows no private mount namespace (unshare) for a tmpfs")
                lines = result.stdout.splitlines()
                self.assertEqual(3, len(lines), result.stdout + result.stderr)
                self.assertIn(words, lines[0])
                self.assertEqual("build_image: no image written", lines[1])
                self.assertEqual("exit 1", lines[2])

    def test_plain_files_left_at_the_staged_names_are_replaced_not_written_through(self):
        kernel = self.kernel_of(4096)
        for suffix in ("", ".elf", ".map"):
            os.link(kernel, os.path.join(self.dir.name, f".boot.img{suffix}.partial"))  # and share its bytes
        result = build(kernel, self.out)
        self.assertEqual(0, result.returncode, result.stderr)
        with open(kernel, "rb") as f:
            self.assertEqual(bytes(4096), f.read())
        self.assertEqual(sorted(["boot.img", "boot.img.elf", "boot.img.map", os.path.basename(kernel)]),
                         listing(self.dir.name))
        self.assertEqual(0, inspect(self.out).returncode)

    def test_a_side_file_that_cannot_be_renamed_into_place_leaves_the_earlier_image(self):
        earlier = self.kernel_of(4096)
        self.assertEqual(0, build(earlier, self.out).returncode)
        before = {}
        for name in listing(self.dir.name):
            with open(os.path.join(self.dir.name, name), "rb") as f:
                before[name] = f.read()
        later = self.kernel_of(8192)
        for side in (".elf", ".map"):
            with self.subTest(side):
                result = in_private_mounts([], '"$@" 2>&1; echo "exit $?"', *builder_command(later, self.out),
                                           busy=[self.out + side])
                if result is None:
                    self.skipTest("this machine allows no private mount namespace (unshare) for a bind mount")
                lines = result.stdout.splitlines()
                self.assertEqual([f"build_image: output {self.out}{side}: Device or resource busy",
                                  "build_image: no image written", "exit 1"], lines, result.stderr)
                for name in ("boot.img", "boot.img.elf"):
                    with open(os.path.join(self.dir.name, name), "rb") as f:
                        self.assertTrue(before[name] == f.read(), f"{name} is the later build's")
                self.assertEqual(sorted(before) + [os.path.basename(later)], sorted(listing(self.dir.name)))

    def test_make_image_is_quiet_when_the_parts_build_and_shows_why_when_they_do_not(self):
        kernel = self.kernel_of(4096)
        cases = [
            # (what, the parts' build command, exit status, words shown, words not shown)
            ("the parts build", "echo 'compiling the parts'", 0, "build_image: ", "compiling the parts"),
            ("a compiler error", "echo \"stage.cpp:3:1: error: expected ';'\" >&2; false", 1,
             "stage.cpp:3:1: error: expected ';'", "build_image: "),
        ]
        for what, command, status, shown, hidden in cases:
            with self.subTest(what):
                build_dir = tempfile.mkdtemp(dir=self.dir.name)
                os.makedirs(os.path.join(build_dir, "image", "startup"))
                shutil.copyfile(CONFIG, os.path.join(build_dir, "image", "startup", "image_builder.json"))
                with open(os.path.join(build_dir, "image", "build.ninja"), "w") as f:
                    f.write(f"rule parts\n  command = {command}\nbuild image_parts: parts\n")
                out = os.path.join(build_dir, "boot.img")
                result = subprocess.run(["bash", os.path.join(ROOT, "tools", "make_image.sh"), build_dir, kernel],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                self.assertEqual(status, result.returncode, result.stdout)
                self.assertIn(shown, result.stdout)
                self.assertNotIn(hidden, result.stdout)
                self.assertEqual(status == 0, os.path.exists(out))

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
        cls.elf = cls.image + ".elf"
        cls.kernel = kernel = os.path.join(cls.dir.name, "kernel")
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

    def patched(self, offset, patch):
        broken = bytearray(self.data)
        broken[offset:offset + len(patch)] = patch
        path = os.path.join(self.dir.name, "broken.img")
        with open(path, "wb") as f:
            f.write(broken)
        return path

    def assert_wrong_field(self, result, field, offset=None):
        self.assertEqual(1, result.returncode, result.stdout)
        self.assertIn(field, result.stderr)
        if offset is not None:
            self.assertIn(f"offset {offset:#x}", result.stderr)

    def test_good_image(self):
        result = inspect(self.image)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertIn("good", result.stdout)

    def test_first_wrong_field_is_named_with_its_offset(self):
        ext = self.word(0x38)
        size_word = self.word(ext + 8)
        footer = size_word - 12
        start = self.data.rindex(b"\xfd7zXZ\x00", ext, size_word)
        text_end = 0x1000 + self.word(0xE8 + 8)  # .text.VirtualSize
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
            ("size_word_offset running past .text", ext + 8, struct.pack("<I", text_end - 2), "size_word_offset"),
            ("footer magic", size_word - 2, b"ZY", "stream footer magic"),
            ("stream header flags 00 04, their CRC32 fixed", start + 6,
             b"\x00\x04" + struct.pack("<I", zlib.crc32(b"\x00\x04")), "stream header flags"),
            ("footer CRC", footer, b"\0\0\0\0", "footer CRC32"),
            ("index CRC", footer - 4, b"\0\0\0\0", "index CRC32"),
            ("size word", size_word, struct.pack("<I", 1), "kernel_size_word"),
            ("zero fill", size_word + 4, b"\1", "zero fill after kernel_size_word"),
        ]
        for what, offset, patch, field in cases:
            with self.subTest(what):
                self.assert_wrong_field(inspect(self.patched(offset, patch)), field, offset)

    def test_payload_must_be_one_block_of_the_arm_filter_then_lzma2_with_a_32_mib_dictionary(self):
        cases = [
            # (what, xz options, the index rewritten (its count's bytes, bytes after its CRC32) or None,
            #  field named in the message, or None for a good image)
            ("as the builder makes it", XZ_ARM_LZMA2, None, None),
            ("sizes in the block header", XZ_ARM_LZMA2 + ["--threads=2"], None, None),
            ("no ARM filter", ["--lzma2=preset=6,dict=32MiB"], None, "block flags"),
            ("another filter before LZMA2", ["--delta", "--lzma2=preset=6,dict=32MiB"], None, "filter 0 ID"),
            ("four blocks", XZ_ARM_LZMA2 + ["--block-size=25000"], None, "index record count"),
            ("an 8 MiB dictionary", ["--arm", "--lzma2=preset=6,dict=8MiB"], None, "filter 1 properties"),
            ("the index rewritten as it was", XZ_ARM_LZMA2, (b"\x01", b""), None),
            ("the index's count written 81 00", XZ_ARM_LZMA2, (b"\x81\x00", b""),
             "index record count: is not in its shortest encoding"),
            ("4 bytes of slack after the index CRC32", XZ_ARM_LZMA2, (b"\x01", bytes(4)),
             "index: its records and padding do not fill the backward size"),
        ]
        for what, options, index, field in cases:
            with self.subTest(what):
                stream = os.path.join(self.dir.name, "kernel.xz")
                data = subprocess.run(["xz", "--format=xz", "--check=crc32", "--stdout", *options, self.kernel],
                                      check=True, stdout=subprocess.PIPE).stdout
                with open(stream, "wb") as f:
                    f.write(data if index is None else with_index(data, *index))
                image = os.path.join(self.dir.name, "stream.img")
                result = build_from_stream(stream, os.path.getsize(self.kernel), image)
                self.assertEqual(0, result.returncode, result.stderr)
                result = inspect(image)
                if field is None:
                    self.assertEqual(0, result.returncode, result.stderr)
                else:
                    self.assert_wrong_field(result, field)

    def test_block_header_crc(self):
        ext = self.word(0x38)
        start = self.data.rindex(b"\xfd7zXZ\x00", ext, self.word(ext + 8))
        size = (self.data[start + 12] + 1) * 4
        end = start + 12 + size - 4
        self.assert_wrong_field(inspect(self.patched(end, b"\0\0\0\0")), "block header CRC32", end)

    def test_zero_fill_within_the_room_the_builder_keeps(self):
        ext = self.word(0x38)
        kernel = self.word(self.word(ext + 8))
        cases = [
            # (what, kernel_zero_fill_bytes, good)
            ("filling the room exactly", KERNEL_ROOM - kernel, True),
            ("one byte over", KERNEL_ROOM - kernel + 1, False),
            ("so large the sum passes 4 GiB", 0xFFFFFFFF, False),
        ]
        for what, fill, good in cases:
            with self.subTest(what):
                result = inspect(self.patched(ext + 12, struct.pack("<I", fill)))
                if good:
                    self.assertEqual(0, result.returncode, result.stderr)
                else:
                    self.assert_wrong_field(result, "kernel_zero_fill_bytes", ext + 12)

    def test_entry_point_is_uefi_image_entry(self):
        entry = self.word(0x68)
        self.assertEqual(0, inspect(self.image).returncode)  # finds boot.img.elf by itself
        for what, value in (("one instruction on", entry + 4), ("one instruction back", entry - 4)):
            with self.subTest(what):
                self.assert_wrong_field(inspect(self.patched(0x68, struct.pack("<I", value)), self.elf),
                                        "AddressOfEntryPoint", 0x68)

    def test_elf_file_of_other_code_is_refused(self):
        with open(self.elf, "rb") as f:
            elf = bytearray(f.read())
        at = elf.index(self.data[0x1000:0x1040])  # the code's first bytes in the ELF file
        elf[at] ^= 0xFF
        other = os.path.join(self.dir.name, "other.elf")
        with open(other, "wb") as f:
            f.write(elf)
        result = inspect(self.image, other)
        self.assertEqual(1, result.returncode, result.stdout)
        self.assertIn("not the ELF file of this image", result.stderr)

    def damaged_elf(self, damage):
        """The image's ELF file after damage(bytearray, facts): the facts are
        its section headers' offset and count and the symbol table's header."""
        with open(self.elf, "rb") as f:
            elf = bytearray(f.read())
        shoff, = struct.unpack_from("<I", elf, 0x20)
        shnum, = struct.unpack_from("<H", elf, 0x30)
        symtab = next(shoff + 40 * i for i in range(shnum)
                      if struct.unpack_from("<I", elf, shoff + 40 * i + 4)[0] == 2)  # SHT_SYMTAB
        elf = damage(elf, dict(shoff=shoff, shnum=shnum, symtab=symtab)) or elf
        path = os.path.join(self.dir.name, "damaged.elf")
        with open(path, "wb") as f:
            f.write(elf)
        return path

    def test_damaged_elf_file_is_a_one_line_refusal_naming_it_and_the_field(self):
        def put(offset_of, fmt, value):
            return lambda elf, at: struct.pack_into(fmt, elf, offset_of(at), value(at))
        cases = [
            # (what, damage, words in the message)
            ("only the magic", lambda elf, at: elf[:4], "not a 32-bit little-endian ELF file"),
            ("big-endian", put(lambda at: 5, "<B", lambda at: 2), "not a 32-bit little-endian ELF file"),
            ("cut inside the ELF header", lambda elf, at: elf[:40], "ELF header"),
            ("cut inside the last section header", lambda elf, at: elf[:-1], "e_shoff"),
            ("e_shoff past the end", put(lambda at: 0x20, "<I", lambda at: 0xFFFFFF00), "e_shoff"),
            ("e_shnum far too many", put(lambda at: 0x30, "<H", lambda at: 0xFFFF), "e_shoff"),
            ("e_shentsize too small", put(lambda at: 0x2E, "<H", lambda at: 8), "e_shentsize"),
            ("e_shstrndx past the section headers", put(lambda at: 0x32, "<H", lambda at: at["shnum"]),
             "e_shstrndx"),
            ("a section's sh_name past its string table", put(lambda at: at["shoff"] + 40, "<I",
                                                              lambda at: 0x7FFFFFFF), "section 1 sh_name"),
            ("the symbol table's sh_offset past the end", put(lambda at: at["symtab"] + 16, "<I",
                                                              lambda at: 0xFFFFFFF0), "symbol table"),
            ("the symbol table's sh_size past the end", put(lambda at: at["symtab"] + 20, "<I",
                                                            lambda at: 0x7FFFFFF0), "symbol table"),
            ("the symbol table's sh_link past the section headers", put(lambda at: at["symtab"] + 24, "<I",
                                                                        lambda at: at["shnum"]), "sh_link"),
        ]
        check_relocations = os.path.join(ROOT, "tools", "check_relocations.py")
        for what, damage, words in cases:
            elf = self.damaged_elf(damage)
            for tool, result, start in (
                    ("inspector", inspect(self.image, elf), f"inspect_image: {elf}: "),
                    ("relocation check", subprocess.run([sys.executable, check_relocations, elf], text=True,
                                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE), f"{elf}: ")):
                with self.subTest(what, tool=tool):
                    self.assertEqual(1, result.returncode, result.stdout)
                    self.assertNotIn("Traceback", result.stderr)
                    self.assertEqual(1, len(result.stderr.splitlines()), result.stderr)
                    self.assertTrue(result.stderr.startswith(start), result.stderr)
                    self.assertIn(words, result.stderr)

    def test_every_cut_and_header_byte_of_the_elf_file_gives_an_entry_point_or_a_refusal(self):
        import inspect_image
        with open(self.elf, "rb") as f:
            size = len(f.read())
        damages = [("cut to %d bytes" % n, lambda elf, at, n=n: elf[:n]) for n in range(0, size, size // 97)]
        def flip(offset_of):
            return lambda elf, at: elf.__setitem__(offset_of(at), elf[offset_of(at)] ^ 0xFF)
        damages += [(f"ELF header byte {i}", flip(lambda at, i=i: i)) for i in range(52)]
        with open(self.elf, "rb") as f:
            shnum = struct.unpack_from("<H", f.read(), 0x30)[0]
        damages += [(f"section header byte {i}", flip(lambda at, i=i: at["shoff"] + i)) for i in range(40 * shnum)]
        for what, damage in damages:
            with self.subTest(what):
                try:
                    entry = inspect_image.entry_point_from_elf(self.damaged_elf(damage), self.data)
                except inspect_image.WrongElf:
                    continue
                self.assertTrue(entry is None or isinstance(entry, int), entry)

    def test_readelf_tables_refuse_a_damaged_object_instead_of_listing_less(self):
        import readelf_tables
        def symbol_table_past_the_end(elf, at):
            struct.pack_into("<I", elf, at["symtab"] + 20, 0x7FFFFFF0)
        cases = [
            # (what, damage, table read); llvm-readelf warns and lists none of
            # the relocations of a symbol table that lies past the end
            ("cut inside the section headers", lambda elf, at: elf[:-1], readelf_tables.sections),
            ("symbol table past the end", symbol_table_past_the_end, readelf_tables.relocations),
            ("symbol table past the end", symbol_table_past_the_end, readelf_tables.symbols),
        ]
        for what, damage, table in cases:
            with self.subTest(what, table=table.__name__):
                elf = self.damaged_elf(damage)
                with self.assertRaises(readelf_tables.ReadelfError) as refused:
                    table(elf)
                self.assertTrue(str(refused.exception.code).startswith(f"{elf}: "), refused.exception.code)
                self.assertEqual(1, len(str(refused.exception.code).splitlines()))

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
