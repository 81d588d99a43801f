"""cpu_cache_ops_table as assembled into an ELF image: its rows, with each
slot decoded into the routine it branches to, and the dispatcher's choice."""
from dataclasses import dataclass

ROW_BYTES = 20
ROWS = 19
SLOTS = ("on", "off", "clean")          # at offsets 8, 12, 16
RETURN = 0xE1A0F00E                     # mov pc, lr: the operation does nothing
NOTHING = "nothing"


@dataclass
class Row:
    index: int
    id_value: int
    id_mask: int
    on: str
    off: str
    clean: str

    def matches(self, midr):
        return ((midr ^ self.id_value) & self.id_mask) == 0


def decode_slot(elf, address, word):
    """The routine that a slot instruction enters, or NOTHING."""
    if word == RETURN:
        return NOTHING
    if word & 0xFF000000 != 0xEA000000:
        raise ValueError(f"slot at 0x{address:x} holds 0x{word:08x}: neither a branch nor a return")
    offset = word & 0x00FFFFFF
    if offset & 0x00800000:
        offset -= 1 << 24
    target = (address + 8 + (offset << 2)) & 0xFFFFFFFF
    name = elf.functions_at().get(target)
    if name is None:
        raise ValueError(f"slot at 0x{address:x} branches to 0x{target:x}, which starts no routine")
    return name


def read_rows(elf):
    base = elf.address("cpu_cache_ops_table")
    if elf.size("cpu_cache_ops_table") != ROWS * ROW_BYTES:
        raise ValueError(f"cpu_cache_ops_table is {elf.size('cpu_cache_ops_table')} bytes, "
                         f"not {ROWS} rows of {ROW_BYTES}")
    rows = []
    for i in range(ROWS):
        at = base + i * ROW_BYTES
        id_value, id_mask, *slots = elf.words(at, 5)
        names = [decode_slot(elf, at + 8 + 4 * k, w) for k, w in enumerate(slots)]
        rows.append(Row(i, id_value, id_mask, *names))
    return rows


def first_match(rows, midr):
    return next(row for row in rows if row.matches(midr))
