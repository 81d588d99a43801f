#!/usr/bin/env python3
"""Fails when an object of the boot-loader road is built for a later
architecture than ARMv5TE, the oldest processor the road serves.

    road_architecture_check.py READELF FILE...   (archives or objects)

The compiled code, its run-time routines and libfdt must run on ARM926EJ-S
and XScale as on ARMv7: each member's CPU_arch build attribute says what its
compiler was allowed to use. (The assembly routines for later processors are
not listed: each states its own architecture with .arch.)
"""
import re
import subprocess
import sys

ALLOWED = {"ARM v4", "ARM v4T", "ARM v5T", "ARM v5TE"}


def architectures(readelf, path):
    text = subprocess.run([readelf, "-A", path], check=True, stdout=subprocess.PIPE, text=True).stdout
    member, previous = path, ""
    for line in text.splitlines():
        file_line = re.match(r"File: (.*)", line.strip())
        if file_line:
            member = file_line.group(1)
        described = re.match(r"\s*Description: (.*)", line)
        if described and previous == "TagName: CPU_arch":
            yield member, described.group(1).strip()
        if line.strip():
            previous = line.strip()


def main():
    readelf, paths = sys.argv[1], sys.argv[2:]
    seen, wrong = 0, []
    for path in paths:
        for member, arch in architectures(readelf, path):
            seen += 1
            if arch not in ALLOWED:
                wrong.append(f"{member}: {arch}")
    if seen == 0:
        sys.exit("road_architecture_check: no CPU_arch attribute found")
    if wrong:
        print("built for a later architecture than ARMv5TE:", *wrong, sep="\n  ", file=sys.stderr)
        sys.exit(1)
    print(f"{seen} objects, each for ARMv5TE or older")


if __name__ == "__main__":
    main()
