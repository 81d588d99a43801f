"""A small reader of 32-bit little-endian ELF files: symbols and the bytes
at a link address, enough to look at what the assembler and linker made."""
import struct

SHT_SYMTAB = 2
SHT_NOBITS = 8
STT_FUNC = 2


class ElfImage:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = f.read()
        if self.data[:4] != b"\x7fELF" or self.data[4] != 1 or self.data[5] != 1:
            raise ValueError(f"{path}: not a 32-bit little-endian ELF file")
        self.sections = self._read_sections()
        self.symbols = self._read_symbols()

    def _read_sections(self):
        shoff, = struct.unpack_from("<I", self.data, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", self.data, 0x2E)
        sections = []
        for i in range(shnum):
            name, kind, flags, addr, offset, size, link, info, align, entsize = struct.unpack_from(
                "<10I", self.data, shoff + i * shentsize)
            sections.append(dict(name=name, type=kind, addr=addr, offset=offset, size=size, link=link))
        names = sections[shstrndx]
        for s in sections:
            s["name"] = self._string(names["offset"] + s["name"])
        return sections

    def _string(self, at):
        return self.data[at:self.data.index(b"\0", at)].decode()

    def _read_symbols(self):
        symtab = next(s for s in self.sections if s["type"] == SHT_SYMTAB)
        names = self.sections[symtab["link"]]
        symbols = {}
        for i in range(symtab["size"] // 16):
            name, value, size, info, other, shndx = struct.unpack_from(
                "<IIIBBH", self.data, symtab["offset"] + i * 16)
            name = self._string(names["offset"] + name)
            if name and not name.startswith("$"):
                symbols[name] = dict(value=value, size=size, type=info & 0xF, shndx=shndx)
        return symbols

    def address(self, name):
        return self.symbols[name]["value"]

    def size(self, name):
        return self.symbols[name]["size"]

    def functions_at(self):
        """Function symbols by address."""
        return {s["value"]: n for n, s in self.symbols.items() if s["type"] == STT_FUNC}

    def read(self, address, length):
        for s in self.sections:
            if s["type"] != SHT_NOBITS and s["addr"] <= address and address + length <= s["addr"] + s["size"]:
                at = s["offset"] + address - s["addr"]
                return self.data[at:at + length]
        raise ValueError(f"{self.path}: no loaded bytes at 0x{address:x}+{length}")

    def words(self, address, count):
        return list(struct.unpack(f"<{count}I", self.read(address, 4 * count)))
