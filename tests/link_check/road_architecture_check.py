#!/usr/bin/env python3
"""Fails when an object of the boot-loader road is built for a later
architecture than ARMv5TE, the oldest processor the road serves.

    road_architecture_check.py READELF NM --later LIBRARY FILE...

FILE: the road's archives or objects. The compiled code, its run-time
routines and libfdt must run on ARM926EJ-S and XScale as on ARMv7: each
member's CPU_arch build attribute says what its compiler was allowed to use.
(The assembly routines for later processors are not listed: each states its
own architecture with .arch.)

LIBRARY: code built for a later architecture (the UEFI stub). A symbol that
it and the road both define (an inline function or template both compile)
would leave the link free to keep the later copy for the road too.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import readelf_tables  # noqa: E402

ALLOWED = {"ARM v4", "ARM v4T", "ARM v5T", "ARM v5TE"}


def defined_symbols(nm, path, kinds):
    """Names of the external symbols that `path` defines with an nm type in `kinds`."""
    text = subprocess.run([nm, "--defined-only", "--extern-only", path], check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout
    return {f[2] for f in (line.split() for line in text.splitlines()) if len(f) == 3 and f[1] in kinds}


def main():
    readelf, nm = sys.argv[1], sys.argv[2]
    if sys.argv[3] != "--later":
        sys.exit(__doc__)
    later, paths = sys.argv[4], sys.argv[5:]
    seen, wrong = 0, []
    for path in paths:
        for member, arch in readelf_tables.cpu_architectures(path, readelf):
            seen += 1
            if arch not in ALLOWED:
                wrong.append(f"{member}: {arch}")
    if seen == 0:
        sys.exit("road_architecture_check: no CPU_arch attribute found")
    # Each copy of an inline function or template is a weak definition; a
    # linked program (the test kernel) never meets the later library.
    shared = set()
    later_weak = defined_symbols(nm, later, "WV")
    for path in paths:
        if not path.endswith(".elf"):
            shared |= later_weak & defined_symbols(nm, path, "TDRBWV")
    if wrong:
        print("built for a later architecture than ARMv5TE:", *wrong, sep="\n  ", file=sys.stderr)
    if shared:
        print(f"defined both by the road and by {later}:", *sorted(shared), sep="\n  ", file=sys.stderr)
    if wrong or shared:
        sys.exit(1)
    print(f"{seen} objects, each for ARMv5TE or older")


if __name__ == "__main__":
    main()
