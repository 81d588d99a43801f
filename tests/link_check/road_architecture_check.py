#!/usr/bin/env python3
"""Fails when code the boot-loader road can reach is built for a later
architecture than ARMv5TE, the oldest processor the road serves.

    road_architecture_check.py READELF NM --later LIBRARY --libfdt ARCHIVE
                               [--image OBJDUMP BUILDER_CONFIG KERNEL] FILE...

FILE: the road's archives or objects. The compiled code and its run-time
routines must run on ARM926EJ-S and XScale as on ARMv7: each member's
CPU_arch build attribute says what its compiler was allowed to use. (The
assembly routines for later processors are not listed: each states its own
architecture with .arch.)

ARCHIVE: libfdt, whose members are ARMv5TE where the road calls them and
ARMv7 where only the stub does. Every member that the road's undefined
symbols resolve to, and what those members need in turn, must be ARMv5TE.

LIBRARY: code built for a later architecture (the UEFI stub). A symbol that
it and the road both define (an inline function or template both compile)
would leave the link free to keep the later copy for the road too.

--image: an image built around KERNEL (tools/build_image.py), whose linked
road must hold no multiply that ARMv5TE leaves unpredictable: MUL and MLA
whose destination is also their first source (bits 3-0), UMULL, SMULL, UMLAL
and SMLAL whose two destinations and first source are not three registers.
The assembler accepts them, and an inline asm with a plain "=r" output lets
the compiler choose them. The road is every input section of the link map
but those of LIBRARY and the libfdt members only the stub reaches. OBJDUMP
decodes with an ARMv7 triple: given the image's own attributes, it shows the
ARMv5TE multiplies as <unknown>.
"""
import bisect
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import readelf_tables  # noqa: E402

ALLOWED = {"ARM v4", "ARM v4T", "ARM v5T", "ARM v5TE"}


def defined_symbols(nm, path, kinds):
    """Names of the external symbols that `path` defines with an nm type in `kinds`."""
    text = subprocess.run([nm, "--defined-only", "--extern-only", path], check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout
    return {f[2] for f in (line.split() for line in text.splitlines()) if len(f) == 3 and f[1] in kinds}


NM_LINE = re.compile(r"^(.*?):\s+(?:[0-9a-f]+\s+)?(\w)\s+(\S+)$")


def member_symbols(nm, archive):
    """{member: (defined names, undefined names)} of an archive's external symbols,
    members named as readelf names them: ARCHIVE(MEMBER)."""
    text = subprocess.run([nm, "-A", "--extern-only", archive], check=True, stdout=subprocess.PIPE,
                          text=True).stdout
    members = {}
    for line in text.splitlines():
        m = NM_LINE.match(line)
        if not m:
            continue
        where, kind, name = m.groups()
        member = f"{archive}({where[len(archive) + 1:]})"
        defined, undefined = members.setdefault(member, (set(), set()))
        (undefined if kind in "Uw" else defined).add(name)
    return members


def undefined_symbols(nm, paths):
    """What the files together leave undefined."""
    needed, defined = set(), set()
    for path in paths:
        text = subprocess.run([nm, "--extern-only", path], check=True, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True).stdout
        for f in (line.split() for line in text.splitlines()):
            if len(f) == 2 and f[0] in "Uw":
                needed.add(f[1])
            elif len(f) == 3:
                defined.add(f[2])
    return needed - defined


def reached_members(members, needed):
    """{member: the symbol it was first reached through} for the archive
    members a link pulls in for `needed`, and for what they need in turn."""
    provider = {name: member for member, (defined, _) in members.items() for name in defined}
    reached, pending = {}, sorted(needed)
    while pending:
        name = pending.pop()
        member = provider.get(name)
        if member is None or member in reached:
            continue
        reached[member] = name
        pending.extend(sorted(members[member][1]))
    return reached


def code_sections(map_path):
    """[(start, end, object)] of the input sections of the link map's .text,
    the object as the map names it: PATH or ARCHIVE(MEMBER)."""
    with open(map_path) as f:
        header, *lines = f.read().splitlines()
    # Where an output section's name begins, and an input section's.
    out, column = header.index(" Out ") + 1, header.index(" In ") + 1
    sections, output = [], None
    for line in lines:
        if len(line) > out and line[out] != " " and line[out - 1] == " ":
            output = line[out:].split()[0]
        if output != ".text" or len(line) <= column or line[column] == " " or line[column - 1] != " ":
            continue
        start, _, size, _ = line[:column].split()
        where, _, _ = line[column:].rpartition(":(")
        if where and int(size, 16):
            sections.append((int(start, 16), int(start, 16) + int(size, 16), where))
    return sorted(sections)


def is_road(where, later, libfdt, road_members):
    archive, _, member = where.partition("(")
    if not member or not os.path.exists(archive):
        return not where.startswith("<")  # an object of its own; <internal> is the linker's
    if os.path.samefile(archive, later):
        return False
    if os.path.samefile(archive, libfdt):
        return member[:-1] in road_members
    return True


MULTIPLY = re.compile(r"^(mul|mla|umull|smull|umlal|smlal)s?(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s+([^@<]*)")


def unpredictable_multiplies(objdump, config, kernel, later, libfdt, road_members):
    """(multiplies seen on the linked road, the unpredictable ones described)."""
    with tempfile.TemporaryDirectory(prefix="quarn-road-multiplies-") as work:
        image = os.path.join(work, "road.img")
        subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                     "tools", "build_image.py"),
                        "--config", config, "--kernel", kernel, "--out", image],
                       check=True, stdout=subprocess.DEVNULL)
        sections = [s for s in code_sections(image + ".map") if is_road(s[2], later, libfdt, road_members)]
        text = subprocess.run([objdump, "-d", "--no-show-raw-insn", "--triple=armv7a-none-eabi", image + ".elf"],
                              check=True, stdout=subprocess.PIPE, text=True).stdout
    if not sections:
        sys.exit("road_architecture_check: no code of the road in the link map")
    starts = [s[0] for s in sections]
    seen, wrong = 0, []
    for line in text.splitlines():
        m = INSTRUCTION.match(line)
        if not m or not MULTIPLY.match(m.group(2)):
            continue
        address = int(m.group(1), 16)
        i = bisect.bisect_right(starts, address) - 1
        if i < 0 or address >= sections[i][1]:
            continue
        seen += 1
        registers = [r.strip() for r in m.group(3).split(",")]
        if m.group(2).startswith(("mul", "mla")):
            bad = registers[0] == registers[1]
        else:
            bad = len(set(registers[:3])) < 3
        if bad:
            wrong.append(f"{address:#x}: {m.group(2)} {', '.join(registers)} in {sections[i][2]}")
    return seen, wrong


def main():
    readelf, nm = sys.argv[1], sys.argv[2]
    if len(sys.argv) < 7 or sys.argv[3] != "--later" or sys.argv[5] != "--libfdt":
        sys.exit(__doc__)
    later, libfdt, paths = sys.argv[4], sys.argv[6], sys.argv[7:]
    image = None
    if paths[:1] == ["--image"]:
        if len(paths) < 5:
            sys.exit(__doc__)
        image, paths = paths[1:4], paths[4:]
    seen, wrong = 0, []
    for path in paths:
        for member, arch in readelf_tables.cpu_architectures(path, readelf):
            seen += 1
            if arch not in ALLOWED:
                wrong.append(f"{member}: {arch}")
    if seen == 0:
        sys.exit("road_architecture_check: no CPU_arch attribute found")

    member_arch = dict(readelf_tables.cpu_architectures(libfdt, readelf))
    members = member_symbols(nm, libfdt)
    road_paths = [p for p in paths if not p.endswith(".elf")]
    road_reach = reached_members(members, undefined_symbols(nm, road_paths))
    if not road_reach:
        sys.exit(f"road_architecture_check: the road reaches nothing of {libfdt}")
    for member, name in sorted(road_reach.items()):
        arch = member_arch.get(member, "no CPU_arch attribute")
        seen += 1
        if arch not in ALLOWED:
            wrong.append(f"{member}: {arch}, reached by the road through {name}")
    stub_only = sorted(set(reached_members(members, undefined_symbols(nm, [later]))) - set(road_reach))
    # Each copy of an inline function or template is a weak definition; a
    # linked program (the test kernel) never meets the later library.
    shared = set()
    later_weak = defined_symbols(nm, later, "WV")
    for path in road_paths + [libfdt]:
        shared |= later_weak & defined_symbols(nm, path, "TDRBWV")
    multiplies, unpredictable = 0, []
    if image:
        multiplies, unpredictable = unpredictable_multiplies(*image, later, libfdt,
                                                             {member_name(m) for m in road_reach})
    if wrong:
        print("built for a later architecture than ARMv5TE:", *wrong, sep="\n  ", file=sys.stderr)
    if shared:
        print(f"defined both by the road and by {later}:", *sorted(shared), sep="\n  ", file=sys.stderr)
    if unpredictable:
        print("multiplies on the linked road that ARMv5TE leaves unpredictable:", *unpredictable, sep="\n  ",
              file=sys.stderr)
    if wrong or shared or unpredictable:
        sys.exit(1)
    print(f"{seen} objects, each for ARMv5TE or older; of {libfdt} the road reaches",
          ", ".join(member_name(m) for m in sorted(road_reach)))
    if image:
        print(f"{multiplies} multiplies on the linked road, each with registers ARMv5TE allows")
    print("reached by the stub alone:",
          ", ".join(f"{member_name(m)} ({member_arch.get(m, '?')})" for m in stub_only) or "nothing")


def member_name(member):
    return member[member.rindex("(") + 1:-1]


if __name__ == "__main__":
    main()
