"""Sections and symbols of a 32-bit little-endian ELF file, read from its
bytes: what the relocation check and the image inspector look at.

The file may be damaged (cut short, or with changed header bytes), so every
offset and index is checked before it is followed: a file that does not hold
what its headers say raises ElfError naming the field, never an error of the
byte reader."""
import struct

SHT_SYMTAB, SHT_RELA, SHT_DYNAMIC, SHT_NOBITS, SHT_REL = 2, 4, 6, 8, 9
SHF_ALLOC = 2
SHN_ABS = 0xFFF1
ELF_HEADER_BYTES = 52
SECTION_HEADER_BYTES = 40
SYMBOL_BYTES = 16


class ElfError(Exception):
    """A field of the file that points outside it or at nothing."""

    def __init__(self, field, message):
        super().__init__(f"{field}: {message}")


def is_elf32(data):
    """A 32-bit little-endian ELF file by its identification bytes."""
    return data[:6] == b"\x7fELF\x01\x01"


def within(data, field, off, size):
    if off + size > len(data):
        raise ElfError(field, f"{size:#x} bytes at {off:#x} lie beyond the end of the file ({len(data):#x} bytes)")


def sections(data):
    within(data, "ELF header", 0, ELF_HEADER_BYTES)
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2E)
    if shnum and shentsize < SECTION_HEADER_BYTES:
        raise ElfError("e_shentsize", f"is {shentsize}, less than a section header's {SECTION_HEADER_BYTES} bytes")
    within(data, "e_shoff", shoff, shnum * shentsize)
    if shstrndx >= shnum:
        raise ElfError("e_shstrndx", f"is {shstrndx}, past the {shnum} section headers")
    out = []
    for i in range(shnum):
        name, typ, flags, addr, off, size, link, info, align, entsize = struct.unpack_from(
            "<10I", data, shoff + i * shentsize)
        out.append(dict(index=i, name=name, type=typ, flags=flags, addr=addr, off=off, size=size,
                        link=link, info=info, entsize=entsize))
    names = contents(data, out[shstrndx], "section name table")
    for s in out:
        s["name"] = cstr(names, s["name"], f"section {s['index']} sh_name")
    return out


def contents(data, section, what):
    """The bytes a section holds in the file."""
    if section["type"] == SHT_NOBITS:
        return b""
    within(data, f"{what} (section {section['index']}) sh_offset and sh_size", section["off"], section["size"])
    return data[section["off"]:section["off"] + section["size"]]


def cstr(table, at, field):
    end = table.find(b"\0", at)
    if at >= len(table) or end < 0:
        raise ElfError(field, f"is {at:#x}: no terminated name there in its {len(table):#x}-byte string table")
    return table[at:end].decode(errors="replace")


def linked(secs, section, what):
    """The section another one's sh_link names."""
    if section["link"] >= len(secs):
        raise ElfError(f"{what} (section {section['index']}) sh_link",
                       f"is {section['link']}, past the {len(secs)} section headers")
    return secs[section["link"]]


def symbols(data, secs, symtab):
    table = contents(data, symtab, "symbol table")
    names = contents(data, linked(secs, symtab, "symbol table"), "symbol name table")
    syms = []
    for i in range(len(table) // SYMBOL_BYTES):
        name, value, size, info, other, shndx = struct.unpack_from("<IIIBBH", table, i * SYMBOL_BYTES)
        syms.append(dict(name=cstr(names, name, f"symbol {i} st_name"), value=value, shndx=shndx))
    return syms
