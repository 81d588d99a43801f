#!/usr/bin/env python3
"""Refuses code that cannot run before the start-up has made its data usable.

Usage: check_early_object.py ARCHIVE ALLOWED_CALLEE...

Code that runs before the global offset table is rebased and BSS is cleared
must not hold writable data (it would be read uninitialised or from the
unrebased image), must not reach anything through the global offset table or
through an absolute address (neither is fixed up yet), and may call only the
routines it is known to need (a compiler helper such as a division routine
would slip in there). This reads every object of ARCHIVE with llvm-readelf.
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import readelf_tables  # noqa: E402

FORBIDDEN_RELOCATIONS = re.compile(
    r"R_ARM_(GOT\w*|BASE_PREL|BASE_ABS|ABS\d+\w*|TARGET1|(THM_)?MOVW_ABS\w*|(THM_)?MOVT_ABS\w*|TLS\w*)$")


def main(path, allowed):
    errors = []
    for section in readelf_tables.sections(path):
        if "W" in section.flags and section.size != 0:
            errors.append(f"writable section {section.name} of {section.size} bytes")
    for relocation in readelf_tables.relocations(path):
        if FORBIDDEN_RELOCATIONS.match(relocation.type):
            errors.append("relocation " + " ".join(relocation.fields))
    for symbol in readelf_tables.symbols(path):
        if symbol.index == "UND" and symbol.name not in allowed:
            errors.append(f"call of or reference to {symbol.name}")
    if errors:
        print(f"{path}: not fit to run before the start-up's data is usable:", file=sys.stderr)
        for e in errors:
            print("  " + e, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1], set(sys.argv[2:]))
