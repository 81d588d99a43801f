#!/usr/bin/env python3
"""Checks the stub's objects and their link:

- the print engine's object calls no division routine and holds no division
  instruction, and neither do its functions as linked;
- no object of the stub reaches anything through the global offset table,
  which holds link-time addresses while the stub runs;
- no object of the stub keeps a variable in BSS or as a common symbol (the
  stub's variables belong in the initialised data), and every variable of the
  stub sits in the linked image's .data.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
import readelf_tables  # noqa: E402

DIVISION_ROUTINE = re.compile(r"(__aeabi_\w*div\w*|__\w*div[sd]i3|__\w*mod[sd]i3)$")
DIVISION_INSTRUCTION = re.compile(r"\t(s|u)div(\.w)?\s")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def nm_symbols(nm, path):
    """(type, name) of every symbol of an object, undefined ones included."""
    symbols = []
    for line in run(nm, "--no-sort", path).splitlines():
        parts = line.split()
        if len(parts) == 2:
            symbols.append((parts[0], parts[1]))
        elif len(parts) == 3:
            symbols.append((parts[1], parts[2]))
    return symbols


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--ar", required=True)
    parser.add_argument("--readelf", required=True)
    parser.add_argument("--archive", required=True)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--engine-source", required=True)
    args = parser.parse_args()

    failures = []
    members = run(args.ar, "t", args.archive).split()
    engine_members = [m for m in members if m.startswith(args.engine_source + ".")]
    if len(engine_members) != 1:
        sys.exit(f"check_stub_objects: no single object of {args.engine_source} in {args.archive}: {members}")

    engine_functions = []
    data_symbols = []
    with tempfile.TemporaryDirectory() as work:
        for member in members:
            path = os.path.join(work, member)
            with open(path, "wb") as out:
                out.write(subprocess.run([args.ar, "p", args.archive, member], check=True,
                                         capture_output=True).stdout)
            for kind, name in nm_symbols(args.nm, path):
                if kind in "bBC":
                    failures.append(f"{member}: {name} is in BSS or common; stub variables belong in .data")
                if kind in "dD":
                    data_symbols.append(name)
                if member in engine_members:
                    if kind == "U" and DIVISION_ROUTINE.match(name):
                        failures.append(f"{member}: the print engine calls {name}")
                    if kind in "tT":
                        engine_functions.append(name)
            for relocation in readelf_tables.relocations(path, args.readelf):
                if relocation.type.startswith("R_ARM_GOT"):
                    failures.append(f"{member}: reaches {relocation.fields[-1]} through the global offset table")
            if member in engine_members:
                for line in run(args.objdump, "-d", path).splitlines():
                    if DIVISION_INSTRUCTION.search(line):
                        failures.append(f"{member}: division instruction: {line.strip()}")

    linked = dict((name, kind) for kind, name in nm_symbols(args.nm, args.elf))
    present = [f for f in engine_functions if f in linked]
    if not present:
        failures.append("none of the print engine's functions is in the linked image")
    else:
        listing = run(args.objdump, "-d", "--disassemble-symbols=" + ",".join(present), args.elf)
        for line in listing.splitlines():
            if DIVISION_INSTRUCTION.search(line):
                failures.append(f"linked engine: division instruction: {line.strip()}")
            call = re.search(r"\bbl[x]?\s+.*<([^>+]+)", line)
            if call and DIVISION_ROUTINE.match(call.group(1)):
                failures.append(f"linked engine: call of {call.group(1)}: {line.strip()}")

    for name in data_symbols:
        if name in linked and linked[name] not in "dD":
            failures.append(f"{name} is not in the linked image's initialised data (type {linked[name]})")

    if failures:
        print("\n".join(failures), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
