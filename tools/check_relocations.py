#!/usr/bin/env python3
"""Fails the link of an image that would need relocating at run time.

The image runs wherever it is loaded and nothing applies fix-ups to it, so
every address it uses must come from the program counter, from the global
offset table (which the start-up rebases itself) or from a word that the code
knowingly adds the load offset to. The image is linked with --emit-relocs;
this reads the relocations kept in the ELF file and refuses:
  - any dynamic relocation or dynamic section;
  - any absolute relocation against a symbol that is not itself absolute
    (an absolute symbol is a number, such as a size, not an address),
    except inside a range of link-address words, which a pair of symbols
    NAME__link_words_begin / NAME__link_words_end brackets.
"""
import struct
import sys

from elf_file import (SHF_ALLOC, SHN_ABS, SHT_DYNAMIC, SHT_REL, SHT_RELA, SHT_SYMTAB, ElfError, contents, is_elf32,
                      sections, symbols)

ABSOLUTE_TYPES = {
    2: "R_ARM_ABS32", 5: "R_ARM_ABS16", 6: "R_ARM_ABS12", 8: "R_ARM_ABS8",
    38: "R_ARM_TARGET1", 43: "R_ARM_MOVW_ABS_NC", 44: "R_ARM_MOVT_ABS",
    47: "R_ARM_THM_MOVW_ABS_NC", 48: "R_ARM_THM_MOVT_ABS", 55: "R_ARM_ABS32_NOI",
}


def main(path):
    data = open(path, "rb").read()
    if not is_elf32(data):
        sys.exit(f"{path}: not a 32-bit little-endian ELF file")
    try:
        errors = check(data)
    except ElfError as e:
        sys.exit(f"{path}: {e}")
    if errors:
        print(f"{path}: relocations that nothing would apply at run time:", file=sys.stderr)
        for e in errors[:40]:
            print("  " + e, file=sys.stderr)
        sys.exit(1)


def check(data):
    secs = sections(data)
    errors = []
    for s in secs:
        if s["type"] == SHT_DYNAMIC or s["name"].startswith((".rel.dyn", ".rela.dyn", ".rel.plt")):
            errors.append(f"dynamic section {s['name']}: the image would need a run-time linker")
    symtab = next((s for s in secs if s["type"] == SHT_SYMTAB), None)
    if symtab is None:
        raise ElfError("symbol table", "the file has none")
    syms = symbols(data, secs, symtab)
    by_name = {s["name"]: s["value"] for s in syms}
    allowed = []
    for name, value in by_name.items():
        if name.endswith("__link_words_begin"):
            end = by_name.get(name[: -len("begin")] + "end")
            if end is None:
                errors.append(f"{name} has no matching __link_words_end")
            else:
                allowed.append((value, end))
    for rel in secs:
        if rel["type"] not in (SHT_REL, SHT_RELA):
            continue
        if rel["info"] >= len(secs):
            raise ElfError(f"relocation section {rel['index']} sh_info", f"is {rel['info']}, past the {len(secs)} "
                           "section headers")
        target = secs[rel["info"]]
        if not target["flags"] & SHF_ALLOC:
            continue
        entsize = 8 if rel["type"] == SHT_REL else 12
        table = contents(data, rel, "relocation section")
        for i in range(len(table) // entsize):
            offset, info = struct.unpack_from("<II", table, i * entsize)
            rtype, rsym = info & 0xFF, info >> 8
            if rtype not in ABSOLUTE_TYPES:
                continue
            if rsym >= len(syms):
                raise ElfError(f"relocation {i} of section {rel['index']} r_info", f"names symbol {rsym}, past the "
                               f"{len(syms)} symbols")
            sym = syms[rsym]
            if sym["shndx"] == SHN_ABS:
                continue
            if any(lo <= offset < hi for lo, hi in allowed):
                continue
            what = sym["name"] or f"section {secs[sym['shndx']]['name']}" if sym["shndx"] < len(secs) else sym["name"]
            errors.append(f"{ABSOLUTE_TYPES[rtype]} at 0x{offset:x} in {target['name']} against {what}")
    return errors


if __name__ == "__main__":
    main(sys.argv[1])
