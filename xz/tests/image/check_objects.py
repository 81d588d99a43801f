#!/usr/bin/env python3
"""Checks the image build of the decoder (libxz.a) against what the start-up
relies on: it may run anywhere once the global offset table is rebased.

  - the only writable data is the CRC32 table, 256 words in BSS, and its
    three further slices (768 words in BSS, local, reached relative to the
    code);
  - the only global reached through the global offset table is that table;
  - no absolute relocation, no global constructor;
  - no call into a division routine, and nothing undefined but the heap
    hooks and the memory routines.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
import readelf_tables  # noqa: E402

ALLOWED_UNDEFINED = {"heap_alloc", "heap_free", "memcpy", "memmove", "memset", "_GLOBAL_OFFSET_TABLE_"}
ALLOWED_UNDEFINED_PREFIXES = ("__aeabi_memcpy", "__aeabi_memmove", "__aeabi_memset", "__aeabi_memclr")
TABLE = "xz_crc32_table"
SLICES = "_ZN2xz12_GLOBAL__N_112crc32_slicesE"


def run(*args):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, text=True).stdout


def main(archive):
    errors = []
    symbols = [line.split() for line in run("llvm-nm-14", "-S", archive).splitlines()]
    defined = {parts[-1] for parts in symbols if len(parts) >= 3}
    for parts in symbols:
        if len(parts) == 2 and parts[0] == "U":
            name = parts[1]
            if name not in defined and name not in ALLOWED_UNDEFINED and not name.startswith(ALLOWED_UNDEFINED_PREFIXES):
                errors.append(f"undefined symbol {name}")
        elif len(parts) == 4 and parts[2] in "bBdDgGsS":
            expected = {(TABLE, "B"): 1024, (SLICES, "b"): 3072}
            if expected.get((parts[3], parts[2])) != int(parts[1], 16):
                errors.append(f"writable data {parts[3]} ({parts[2]}, {int(parts[1], 16)} bytes)")

    for section in readelf_tables.sections(archive):
        name, size = section.name, section.size
        if section.type not in ("PROGBITS", "NOBITS", "INIT_ARRAY"):
            continue
        if size and (name.startswith((".data", ".init_array", ".ctors")) or
                     (name.startswith(".bss") and name not in (".bss." + TABLE, ".bss." + SLICES))):
            errors.append(f"section {name} of {size} bytes")

    for relocation in readelf_tables.relocations(archive):
        kind, symbol = relocation.type, relocation.symbol
        if symbol is None:
            continue
        if kind in ("R_ARM_ABS32", "R_ARM_TARGET1", "R_ARM_MOVW_ABS_NC", "R_ARM_MOVT_ABS"):
            errors.append(f"absolute relocation {kind} against {symbol}")
        if kind.startswith("R_ARM_GOT") and kind != "R_ARM_GOTOFF32" and symbol != TABLE:
            errors.append(f"{symbol} reached through the global offset table ({kind})")
        if kind == "R_ARM_GOTOFF32":
            errors.append(f"{symbol} reached relative to the global offset table ({kind})")
    if errors:
        print(f"{archive}:", file=sys.stderr)
        for e in errors:
            print("  " + e, file=sys.stderr)
        sys.exit(1)
    print(f"{archive}: only {TABLE} is writable and reached through the global offset table")


if __name__ == "__main__":
    main(sys.argv[1])
