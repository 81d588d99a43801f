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
import re
import subprocess
import sys

FORBIDDEN_RELOCATIONS = re.compile(
    r"R_ARM_(GOT\w*|BASE_PREL|BASE_ABS|ABS\d+\w*|TARGET1|(THM_)?MOVW_ABS\w*|(THM_)?MOVT_ABS\w*|TLS\w*)$")


def readelf(path, *options):
    return subprocess.run(["llvm-readelf-14", "--wide", *options, path],
                          check=True, capture_output=True, text=True).stdout


def main(path, allowed):
    errors = []
    # Sections: "[Nr] Name Type Address Off Size ES Flg ..."
    for line in readelf(path, "--sections").splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)\s+[0-9a-f]+\s+(\S*)", line)
        if m and "W" in m.group(3) and int(m.group(2), 16) != 0:
            errors.append(f"writable section {m.group(1)} of {int(m.group(2), 16)} bytes")
    for line in readelf(path, "--relocations").splitlines():
        fields = line.split()
        if len(fields) >= 3 and FORBIDDEN_RELOCATIONS.match(fields[2]):
            errors.append("relocation " + " ".join(fields[2:]))
    # Symbols: "Num: Value Size Type Bind Vis Ndx Name"
    for line in readelf(path, "--symbols").splitlines():
        fields = line.split()
        if len(fields) == 8 and fields[6] == "UND" and fields[7] not in allowed:
            errors.append(f"call of or reference to {fields[7]}")
    if errors:
        print(f"{path}: not fit to run before the start-up's data is usable:", file=sys.stderr)
        for e in errors:
            print("  " + e, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1], set(sys.argv[2:]))
