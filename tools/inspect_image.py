#!/usr/bin/env python3
"""Prints and checks every field of a boot image.

    inspect_image.py IMAGE [--elf IMAGE.elf] [--quiet]

Walks the boot-loader header, the PE32 headers and section table, the
extension table, the XZ payload (from its footer back through its index to
its header and its one block's header) and the kernel size word. Exits 0 when
every field holds what the format requires; otherwise names the first wrong
field and its file offset and exits 1.

AddressOfEntryPoint must be the address of uefi_image_entry, which only the
image's ELF file names: the one the builder wrote beside the image, or the
one --elf gives. Without it the entry point is only checked to lie in .text.
"""
import argparse
import os
import struct
import sys
import zlib

from elf_file import SHF_ALLOC, SHT_NOBITS, SHT_SYMTAB, ElfError, is_elf32, sections, symbols
from image_layout import (ARM_FILTER_ID, LZMA2_DICTIONARY_BYTE, LZMA2_FILTER_ID, kernel_fits,
                          room_exceeded)

NOP = 0xE1A00000
MZ_WORD = 0xE2255A4D
HINT_NOP = 0xE320F000
XZ_MAGIC = b"\xfd7zXZ\x00"
XZ_FOOTER_MAGIC = b"YZ"


class Malformed(Exception):
    def __init__(self, offset, field, message):
        super().__init__(f"offset {offset:#x}: {field}: {message}")


class Reader:
    def __init__(self, data, quiet):
        self.data = data
        self.quiet = quiet

    def u8(self, off):
        return self.data[off]

    def u16(self, off):
        return struct.unpack_from("<H", self.data, off)[0]

    def u32(self, off):
        return struct.unpack_from("<I", self.data, off)[0]

    def show(self, off, field, value):
        if not self.quiet:
            text = f"{value:#010x}" if isinstance(value, int) else repr(value)
            print(f"  {off:#09x}  {field:<34} {text}")

    def need(self, off, size, field):
        if off < 0 or off + size > len(self.data):
            raise Malformed(off, field, f"lies beyond the end of the file ({len(self.data):#x} bytes)")

    def field(self, off, field, size=4, expect=None, check=None, why=""):
        self.need(off, size, field)
        value = {1: self.u8, 2: self.u16, 4: self.u32}[size](off)
        self.show(off, field, value)
        if expect is not None and value != expect:
            raise Malformed(off, field, f"is {value:#x}, must be {expect:#x}{why}")
        if check is not None and not check(value):
            raise Malformed(off, field, f"is {value:#x}: {why}")
        return value


def section(title, quiet):
    if not quiet:
        print(title)


def check_header(r):
    section("boot_image_header", r.quiet)
    r.field(0x00, "no_op_prologue[0] (\"MZ\")", expect=MZ_WORD)
    r.field(0x04, "no_op_prologue[1]", expect=MZ_WORD)
    for i in range(2, 8):
        r.field(4 * i, f"no_op_prologue[{i}]", expect=NOP)
    r.field(0x20, "entry_branch", expect=0xEA0003F6, why=" (a branch to 0x1000)")
    r.field(0x24, "image_magic", expect=0x016F2818)
    r.field(0x28, "load_address", expect=0)
    r.field(0x2C, "image_end", expect=len(r.data), why=" (the file size)")
    r.field(0x30, "byte_order_mark", expect=0x04030201)
    r.field(0x34, "ext_table_marker", expect=0x45454545)
    ext = r.field(0x38, "ext_table_offset", check=lambda v: v % 4 == 0 and 0x1000 <= v < len(r.data),
                  why="must be 4-byte aligned and inside the code section")
    r.field(0x3C, "pe_header_offset (e_lfanew)", expect=0x40)
    return ext


def check_pe(r, entry_point):
    section("PE32 headers", r.quiet)
    r.need(0x40, 4, "PE signature")
    r.show(0x40, "PE signature", r.data[0x40:0x44])
    if r.data[0x40:0x44] != b"PE\0\0":
        raise Malformed(0x40, "PE signature", "must be \"PE\\0\\0\"")
    r.field(0x44, "Machine", 2, expect=0x01C2)
    r.field(0x46, "NumberOfSections", 2, expect=2)
    r.field(0x48, "TimeDateStamp", expect=0)
    r.field(0x4C, "PointerToSymbolTable", expect=0)
    r.field(0x50, "NumberOfSymbols", expect=0)
    r.field(0x54, "SizeOfOptionalHeader", 2, expect=0x90)
    r.field(0x56, "Characteristics", 2, expect=0x0306)
    o = 0x58
    r.field(o, "Magic", 2, expect=0x10B)
    r.field(o + 2, "MajorLinkerVersion", 1, expect=2)
    r.field(o + 3, "MinorLinkerVersion", 1, expect=20)
    pe = {}
    pe["SizeOfCode"] = r.field(o + 4, "SizeOfCode")
    pe["SizeOfInitializedData"] = r.field(o + 8, "SizeOfInitializedData")
    r.field(o + 12, "SizeOfUninitializedData", expect=0)
    pe["AddressOfEntryPoint"] = r.field(o + 16, "AddressOfEntryPoint")
    r.field(o + 20, "BaseOfCode", expect=0x1000)
    pe["BaseOfData"] = r.field(o + 24, "BaseOfData")
    r.field(o + 28, "ImageBase", expect=0)
    r.field(o + 32, "SectionAlignment", expect=0x1000)
    r.field(o + 36, "FileAlignment", expect=0x200)
    for off, name, value in ((40, "MajorOperatingSystemVersion", 0), (42, "MinorOperatingSystemVersion", 0),
                             (44, "MajorImageVersion", 3), (46, "MinorImageVersion", 0),
                             (48, "MajorSubsystemVersion", 0), (50, "MinorSubsystemVersion", 0)):
        r.field(o + off, name, 2, expect=value)
    r.field(o + 52, "Win32VersionValue", expect=0)
    pe["SizeOfImage"] = r.field(o + 56, "SizeOfImage")
    r.field(o + 60, "SizeOfHeaders", expect=0x1000)
    r.field(o + 64, "CheckSum", expect=0)
    r.field(o + 68, "Subsystem", 2, expect=10, why=" (EFI application)")
    r.field(o + 70, "DllCharacteristics", 2, expect=0)
    for i, name in enumerate(("SizeOfStackReserve", "SizeOfStackCommit", "SizeOfHeapReserve", "SizeOfHeapCommit",
                              "LoaderFlags")):
        r.field(o + 72 + 4 * i, name, expect=0)
    r.field(o + 92, "NumberOfRvaAndSizes", expect=6)
    for i in range(12):
        r.field(o + 96 + 4 * i, f"DataDirectory[{i // 2}].{'VirtualAddress' if i % 2 == 0 else 'Size'}", expect=0)

    section("PE section table", r.quiet)
    sections = []
    for index, (name, chars) in enumerate(((b".text", 0x60000020), (b".data", 0xC0000040))):
        s = 0xE8 + 40 * index
        r.need(s, 40, f"section {index}")
        raw_name = r.data[s:s + 8]
        r.show(s, f"section[{index}].Name", raw_name)
        if raw_name != name.ljust(8, b"\0"):
            raise Malformed(s, f"section[{index}].Name", f"is {raw_name!r}, must be {name!r} padded with zero bytes")
        sec = dict(VirtualSize=r.field(s + 8, f"{name.decode()}.VirtualSize"),
                   VirtualAddress=r.field(s + 12, f"{name.decode()}.VirtualAddress"),
                   SizeOfRawData=r.field(s + 16, f"{name.decode()}.SizeOfRawData"),
                   PointerToRawData=r.field(s + 20, f"{name.decode()}.PointerToRawData"), offset=s)
        r.field(s + 24, f"{name.decode()}.PointerToRelocations", expect=0)
        r.field(s + 28, f"{name.decode()}.PointerToLinenumbers", expect=0)
        r.field(s + 32, f"{name.decode()}.NumberOfRelocations", 2, expect=0)
        r.field(s + 34, f"{name.decode()}.NumberOfLinenumbers", 2, expect=0)
        r.field(s + 36, f"{name.decode()}.Characteristics", expect=chars)
        sections.append(sec)
    text, data = sections
    t = text["offset"]
    if text["VirtualAddress"] != 0x1000:
        raise Malformed(t + 12, ".text.VirtualAddress", "must be 0x1000")
    if text["PointerToRawData"] != 0x1000:
        raise Malformed(t + 20, ".text.PointerToRawData", "must equal its VirtualAddress 0x1000")
    if text["SizeOfRawData"] != text["VirtualSize"]:
        raise Malformed(t + 16, ".text.SizeOfRawData", "must equal .text.VirtualSize")
    if text["VirtualSize"] % 0x1000:
        raise Malformed(t + 8, ".text.VirtualSize", "must end the section on a 4 KiB boundary")
    if pe["SizeOfCode"] != text["VirtualSize"]:
        raise Malformed(0x5C, "SizeOfCode", "must equal .text.VirtualSize")
    d = data["offset"]
    if data["VirtualAddress"] != 0x1000 + text["VirtualSize"]:
        raise Malformed(d + 12, ".data.VirtualAddress", "must directly follow .text")
    if data["PointerToRawData"] != data["VirtualAddress"]:
        raise Malformed(d + 20, ".data.PointerToRawData", "must equal .data.VirtualAddress")
    if data["SizeOfRawData"] % 0x200 or data["VirtualAddress"] + data["SizeOfRawData"] != len(r.data):
        raise Malformed(d + 16, ".data.SizeOfRawData", "must be a multiple of 0x200 ending at the end of the file")
    if data["VirtualSize"] % 0x200 or data["VirtualSize"] < data["SizeOfRawData"] + 0x1000 + 0x10000:
        raise Malformed(d + 8, ".data.VirtualSize", "must be a multiple of 0x200 covering the initialised data, "
                        "BSS, the 4 KiB stack and the 64 KiB decompressor heap")
    if pe["BaseOfData"] != data["VirtualAddress"]:
        raise Malformed(0x70, "BaseOfData", "must equal .data.VirtualAddress")
    if pe["SizeOfInitializedData"] != data["VirtualSize"]:
        raise Malformed(0x60, "SizeOfInitializedData", "must equal .data.VirtualSize")
    if pe["SizeOfImage"] != data["VirtualAddress"] + data["VirtualSize"]:
        raise Malformed(0x90, "SizeOfImage", "must be the end of .data's virtual size")
    if not 0x1000 <= pe["AddressOfEntryPoint"] < 0x1000 + text["VirtualSize"]:
        raise Malformed(0x68, "AddressOfEntryPoint", "must lie inside .text")
    if entry_point is not None and pe["AddressOfEntryPoint"] != entry_point:
        raise Malformed(0x68, "AddressOfEntryPoint", f"is {pe['AddressOfEntryPoint']:#x}, must be "
                        f"{entry_point:#x}, the address of uefi_image_entry")
    r.field(0x138, "filler[0]", expect=HINT_NOP)
    r.field(0x13C, "filler[1]", expect=HINT_NOP)
    for off in range(0x140, 0x1000, 4):
        if r.u32(off):
            raise Malformed(off, "header filler", "must be zero up to 0x1000")
    return text, data


def read_vli(r, off, limit, field, within="the index"):
    value = 0
    for i in range(9):
        if off + i >= limit:
            raise Malformed(off, field, f"runs past the end of {within}")
        byte = r.u8(off + i)
        value |= (byte & 0x7F) << (7 * i)
        if not byte & 0x80:
            if byte == 0 and i:
                raise Malformed(off, field, "is not in its shortest encoding")
            return value, off + i + 1
    raise Malformed(off, field, "is longer than nine bytes")


def check_payload(r, size_word_offset, text_end):
    section("kernel_payload (XZ stream, walked from its footer)", r.quiet)
    end = size_word_offset
    footer = end - 12
    r.need(footer, 12, "stream footer")
    if r.data[end - 2:end] != XZ_FOOTER_MAGIC:
        raise Malformed(end - 2, "stream footer magic", "must be \"YZ\" directly before kernel_size_word")
    crc = r.field(footer, "footer CRC32")
    if zlib.crc32(r.data[footer + 4:footer + 10]) != crc:
        raise Malformed(footer, "footer CRC32", "does not match the backward size and flags")
    backward = r.field(footer + 4, "footer backward size")
    flags = r.data[footer + 8:footer + 10]
    r.show(footer + 8, "footer stream flags", flags)
    index_size = (backward + 1) * 4
    index = footer - index_size
    r.need(index, index_size, "index")
    if r.u8(index) != 0:
        raise Malformed(index, "index indicator", "must be 0")
    count, p = read_vli(r, index + 1, footer, "index record count")
    r.show(index + 1, "index records", count)
    if count != 1:
        raise Malformed(index + 1, "index record count", f"is {count}: the image carries one block")
    blocks_bytes = 0
    uncompressed = 0
    for i in range(count):
        unpadded, p = read_vli(r, p, footer, f"index record {i} unpadded size")
        size, p = read_vli(r, p, footer, f"index record {i} uncompressed size")
        blocks_bytes += (unpadded + 3) & ~3
        uncompressed += size
    while p % 4:
        if r.u8(p):
            raise Malformed(p, "index padding", "must be zero")
        p += 1
    if p + 4 != footer:
        raise Malformed(p, "index", "its records and padding do not fill the backward size")
    if zlib.crc32(r.data[index:p]) != r.u32(p):
        raise Malformed(p, "index CRC32", "does not match the index")
    start = index - blocks_bytes - 12
    r.need(start, 12, "stream header")
    if r.data[start:start + 6] != XZ_MAGIC:
        raise Malformed(start, "stream header magic", "the index and block sizes do not lead to an XZ header")
    if r.data[start + 6:start + 8] != flags:
        raise Malformed(start + 6, "stream header flags", "differ from the footer's")
    if zlib.crc32(r.data[start + 6:start + 8]) != r.u32(start + 8):
        raise Malformed(start + 8, "stream header CRC32", "does not match the flags")
    if flags != b"\x00\x01":
        raise Malformed(start + 6, "stream header flags", f"are {flags.hex()}, the image carries CRC32 (0001)")
    check_block_header(r, start + 12, index)
    r.show(start, "payload start", start)
    r.show(end, "payload end (kernel_size_word)", end)
    size_word = r.field(end, "kernel_size_word", check=lambda v: v == uncompressed,
                        why=f"the stream's index says {uncompressed:#x}")
    for off in range(end + 4, text_end):
        if r.u8(off):
            raise Malformed(off, "zero fill after kernel_size_word", "must be zero to the end of .text")
    return start, end, size_word, count


def check_block_header(r, at, index):
    """The payload's one block: the ARM branch filter, then LZMA2 with
    dictionary-size byte 26."""
    section("block header", r.quiet)
    size = (r.field(at, "block header size", 1, check=lambda v: v != 0,
                    why="0 begins an index, not a block") + 1) * 4
    r.need(at, size, "block header")
    if at + size > index:
        raise Malformed(at, "block header size", "runs into the index")
    end = at + size - 4
    if zlib.crc32(r.data[at:end]) != r.u32(end):
        raise Malformed(end, "block header CRC32", "does not match the block header")
    flags = r.field(at + 1, "block flags", 1, check=lambda v: not v & 0x3C, why="reserved bits must be zero")
    if flags & 3 != 1:
        raise Malformed(at + 1, "block flags", f"say {(flags & 3) + 1} filter(s): the image carries two, "
                        "the ARM branch filter then LZMA2")
    p = at + 2
    for bit, name in ((0x40, "block compressed size"), (0x80, "block uncompressed size")):
        if flags & bit:
            _, p = read_vli(r, p, end, name, "the block header")
    chain = ((ARM_FILTER_ID, "the ARM branch filter", b""), (LZMA2_FILTER_ID, "LZMA2", bytes([LZMA2_DICTIONARY_BYTE])))
    for i, (wanted, name, properties) in enumerate(chain):
        filter_id, after = read_vli(r, p, end, f"filter {i} ID", "the block header")
        r.show(p, f"filter {i} ID", filter_id)
        if filter_id != wanted:
            raise Malformed(p, f"filter {i} ID", f"is {filter_id:#x}, must be {wanted:#x} ({name})")
        length, p = read_vli(r, after, end, f"filter {i} properties size", "the block header")
        if length != len(properties):
            raise Malformed(after, f"filter {i} properties size", f"is {length}, must be {len(properties)} for {name}")
        if p + length > end or r.data[p:p + length] != properties:
            raise Malformed(p, f"filter {i} properties", f"are {r.data[p:p + length].hex()}, must be "
                            f"{properties.hex()} (dictionary-size byte {LZMA2_DICTIONARY_BYTE}, 32 MiB)")
        p += length
    for off in range(p, end):
        if r.u8(off):
            raise Malformed(off, "block header padding", "must be zero")


def check_extension_table(r, ext, text_end):
    section("extension_table", r.quiet)
    r.field(ext, "record_words", expect=6)
    r.need(ext + 4, 4, "record_tag")
    r.show(ext + 4, "record_tag", r.data[ext + 4:ext + 8])
    if r.data[ext + 4:ext + 8] != b"KLSZ":
        raise Malformed(ext + 4, "record_tag", "must be \"KLSZ\"")
    size_word_offset = r.field(ext + 8, "size_word_offset", check=lambda v: ext + 28 <= v <= text_end - 4,
                               why="must lie after the table, inside .text")
    r.field(ext + 12, "kernel_zero_fill_bytes")
    r.field(ext + 16, "kernel_ram_offset", expect=0x8000)
    r.field(ext + 20, "unpack_heap_size", expect=0x10000)
    r.field(ext + 24, "end of table", expect=0)
    return size_word_offset


def inspect(data, quiet=False, entry_point=None):
    """Checks every field; entry_point is the address of uefi_image_entry
    when the image's ELF file is known."""
    r = Reader(data, quiet)
    if len(data) < 0x1000 or len(data) % 0x200:
        raise Malformed(0, "file size", f"{len(data):#x} bytes: must be at least 0x1000 and a multiple of 0x200")
    ext = check_header(r)
    text, data_section = check_pe(r, entry_point)
    text_end = 0x1000 + text["VirtualSize"]
    if ext >= text_end:
        raise Malformed(0x38, "ext_table_offset", "must lie inside .text")
    size_word_offset = check_extension_table(r, ext, text_end)
    start, end, size_word, blocks = check_payload(r, size_word_offset, text_end)
    if start < ext + 28:
        raise Malformed(start, "payload start", "overlaps the extension table")
    zero_fill = r.u32(ext + 12)
    if not kernel_fits(size_word, zero_fill):
        raise Malformed(ext + 12, "kernel_zero_fill_bytes", f"is {zero_fill:#x}: kernel_size_word's "
                        f"{room_exceeded(size_word, zero_fill)}")
    return dict(file=len(data), payload=end - start, payload_start=start, kernel=size_word, blocks=blocks,
                size_of_image=r.u32(0x58 + 56), data_raw=data_section["SizeOfRawData"])


class WrongElf(Exception):
    pass


def entry_point_from_elf(path, image):
    """The address of uefi_image_entry in the image's ELF file, once the
    file's code (from 0x1000 to the extension table, which no damage to the
    headers or the payload touches) is found to be the image's own."""
    with open(path, "rb") as f:
        elf = f.read()
    if not is_elf32(elf):
        raise WrongElf(f"{path}: not a 32-bit little-endian ELF file")
    named = {}
    try:
        secs = sections(elf)
        symtab = next((s for s in secs if s["type"] == SHT_SYMTAB), None)
        for s in symbols(elf, secs, symtab) if symtab else []:
            named.setdefault(s["name"], []).append(s["value"])
    except ElfError as e:
        raise WrongElf(f"{path}: {e}")
    if len(named.get("uefi_image_entry", [])) != 1 or len(named.get("extension_table", [])) != 1:
        raise WrongElf(f"{path}: no single symbol uefi_image_entry and extension_table")
    code_end = named["extension_table"][0]
    if len(image) < code_end:
        return None  # too short to hold its code: the walk names what is missing
    text = next((s for s in secs if s["flags"] & SHF_ALLOC and s["type"] != SHT_NOBITS
                 and s["addr"] <= 0x1000 and code_end <= s["addr"] + s["size"]), None)
    start = text and text["off"] + 0x1000 - text["addr"]
    if text is None or elf[start:start + code_end - 0x1000] != image[0x1000:code_end]:
        raise WrongElf(f"{path}: its code differs from the image's: not the ELF file of this image")
    return named["uefi_image_entry"][0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image")
    parser.add_argument("--elf", help="the image's ELF file (default: IMAGE.elf where it exists)")
    parser.add_argument("--quiet", action="store_true", help="print only the summary or the first error")
    args = parser.parse_args()
    elf = args.elf or (args.image + ".elf" if os.path.exists(args.image + ".elf") else None)
    try:
        with open(args.image, "rb") as f:
            data = f.read()
        entry_point = entry_point_from_elf(elf, data) if elf else None
    except (OSError, WrongElf) as e:
        print(f"inspect_image: {e}", file=sys.stderr)
        sys.exit(1)
    try:
        facts = inspect(data, args.quiet, entry_point)
    except Malformed as e:
        print(f"inspect_image: {args.image}: {e}", file=sys.stderr)
        sys.exit(1)
    entry = "checked against" if elf else "not checked: no ELF file names"
    print(f"{args.image}: good: {facts['file']} bytes, payload {facts['payload']} bytes at "
          f"{facts['payload_start']:#x} ({facts['blocks']} block(s)), kernel {facts['kernel']} bytes, "
          f"overhead {facts['file'] - facts['payload']} bytes, SizeOfImage {facts['size_of_image']:#x}, "
          f"AddressOfEntryPoint {entry} uefi_image_entry")


if __name__ == "__main__":
    main()
