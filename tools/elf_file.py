"""Sections and symbols of a 32-bit little-endian ELF file, read from its
bytes: what the relocation check and the image inspector look at."""
import struct

SHT_SYMTAB, SHT_RELA, SHT_DYNAMIC, SHT_NOBITS, SHT_REL = 2, 4, 6, 8, 9
SHF_ALLOC = 2
SHN_ABS = 0xFFF1


def is_elf32(data):
    return data[:4] == b"\x7fELF" and data[4] == 1


def sections(data):
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2E)
    out = []
    for i in range(shnum):
        name, typ, flags, addr, off, size, link, info, align, entsize = struct.unpack_from(
            "<10I", data, shoff + i * shentsize)
        out.append(dict(name=name, type=typ, flags=flags, addr=addr, off=off, size=size,
                        link=link, info=info, entsize=entsize))
    strtab = out[shstrndx]
    for s in out:
        s["name"] = cstr(data, strtab["off"] + s["name"])
    return out


def cstr(data, at):
    return data[at:data.index(b"\0", at)].decode()


def symbols(data, secs, symtab):
    strtab = secs[symtab["link"]]
    syms = []
    for i in range(symtab["size"] // 16):
        name, value, size, info, other, shndx = struct.unpack_from("<IIIBBH", data, symtab["off"] + i * 16)
        syms.append(dict(name=cstr(data, strtab["off"] + name), value=value, shndx=shndx))
    return syms
