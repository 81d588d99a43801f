"""The section headers, relocations, symbols and architecture attributes
that llvm-readelf lists for an object file or for every member of an
archive, as records: what the object checkers of the start-up, the decoder,
the UEFI stub and the boot-loader road judge."""
import collections
import re
import subprocess

READELF = "llvm-readelf-14"

Section = collections.namedtuple("Section", "name type size flags")
Relocation = collections.namedtuple("Relocation", "type symbol fields")
Symbol = collections.namedtuple("Symbol", "value size type bind visibility index name")

# "[Nr] Name Type Address Off Size ES Flg Lk Inf Al"; Flg may be empty.
SECTION_LINE = re.compile(r"\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)\s+[0-9a-f]+"
                          r"\s+([A-Za-z]*)\s+\d+\s+\d+\s+\d+\s*$")
# "Offset Info Type Sym.Value Symbol's-Name"; the last two are absent for a
# relocation against no symbol.
RELOCATION_LINE = re.compile(r"\s*[0-9a-f]+\s+[0-9a-f]+\s+R_ARM_\w+")
# "Num: Value Size Type Bind Vis Ndx Name"
SYMBOL_LINE = re.compile(r"\s*\d+:\s")


class ReadelfError(SystemExit):
    """llvm-readelf could not list the whole table. Every user is a check run
    from the command line, which then ends with this one line: a warning
    would otherwise leave the table short (a damaged symbol table lists no
    relocations at all) and the check judging less than the object holds."""


def listing(path, option, readelf=READELF):
    result = subprocess.run([readelf, "--wide", option, path], capture_output=True, text=True)
    if result.returncode != 0 or result.stderr.strip():
        first = (result.stderr.strip().splitlines() or [f"exit status {result.returncode}"])[0]
        raise ReadelfError(f"{path}: {readelf} {option}: {first}")
    return result.stdout


def sections(path, readelf=READELF):
    return [Section(m.group(1), m.group(2), int(m.group(3), 16), m.group(4))
            for m in map(SECTION_LINE.match, listing(path, "--sections", readelf).splitlines()) if m]


def relocations(path, readelf=READELF):
    """Every relocation; fields are the line's words from the type on."""
    found = []
    for line in listing(path, "--relocations", readelf).splitlines():
        if RELOCATION_LINE.match(line):
            fields = line.split()[2:]
            found.append(Relocation(fields[0], fields[2] if len(fields) >= 3 else None, fields))
    return found


def symbols(path, readelf=READELF):
    """Every named symbol of every symbol table."""
    return [Symbol(*fields[1:]) for fields in
            (line.split() for line in listing(path, "--symbols", readelf).splitlines() if SYMBOL_LINE.match(line))
            if len(fields) == 8]


def cpu_architectures(path, readelf=READELF):
    """(member, CPU_arch description) for each object that states one, such
    as ("lib.a(x.o)", "ARM v5TE"); for a single object the member is `path`."""
    found, member, previous = [], path, ""
    for line in listing(path, "--arch-specific", readelf).splitlines():
        file_line = re.match(r"File: (.*)", line.strip())
        if file_line:
            member = file_line.group(1)
        described = re.match(r"\s*Description: (.*)", line)
        if described and previous == "TagName: CPU_arch":
            found.append((member, described.group(1).strip()))
        if line.strip():
            previous = line.strip()
    return found
