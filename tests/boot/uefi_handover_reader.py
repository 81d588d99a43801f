"""Runs inside gdb at the test kernel's entry on the UEFI road (a reader of
gdb_driver.Stop): reads what the stub handed over, following the addresses
it finds, and returns it as JSON data for uefi_road_checks.py.

    tree         the packed device tree at r2, as hex
    chosen       the "/chosen" properties, name -> hex value
    descriptors  the exit-time memory descriptors at "quarn,uefi-mmap-start"
    system_table the 32-bit EFI_SYSTEM_TABLE at "quarn,uefi-system-table", as hex
    tables       the configuration tables: [guid, pointer as found, pointer in RAM]
    exit_record  the 24 bytes the EXIT_MEMORY_MAP_GUID table points at
    initrd       the initrd's location record and up to INITRD_LIMIT of its bytes

After SetVirtualAddressMap the firmware may have turned its own pointers
(the configuration-table array among them) into virtual addresses; with the
MMU off they are read through the runtime descriptors' virtual layout.
"""
import struct
import uuid

FDT_BEGIN_NODE, FDT_END_NODE, FDT_PROP, FDT_NOP, FDT_END = 1, 2, 3, 4, 9
EFI_MEMORY_RUNTIME = 1 << 63
EXIT_MEMORY_MAP_GUID = "800f683f-d08b-423a-a293-965c3c6fe2b4"
INITRD_MEDIA_GUID = "5568e427-68fc-4f3d-ac74-ca555231cc68"
SYSTEM_TABLE_BYTES = 72
TABLE_COUNT_OFFSET, TABLE_ARRAY_OFFSET = 64, 68
TABLE_ENTRY_BYTES = 20  # GUID and a 32-bit pointer
TABLE_LIMIT = 64
INITRD_LIMIT = 0x10000


def chosen_properties(tree):
    """The properties of the root's "chosen" node: name -> bytes."""
    structure, strings = struct.unpack_from(">II", tree, 8)
    at, depth, in_chosen, found = structure, 0, False, {}
    while True:
        token, = struct.unpack_from(">I", tree, at)
        at += 4
        if token == FDT_BEGIN_NODE:
            end = tree.index(b"\0", at)
            name = tree[at:end].decode()
            at = (end + 4) & ~3
            depth += 1
            in_chosen = depth == 2 and name == "chosen"
        elif token == FDT_END_NODE:
            depth -= 1
            in_chosen = False
        elif token == FDT_PROP:
            length, name_offset = struct.unpack_from(">II", tree, at)
            value = tree[at + 8:at + 8 + length]
            at = (at + 8 + length + 3) & ~3
            if in_chosen:
                name = tree[strings + name_offset:tree.index(b"\0", strings + name_offset)].decode()
                found[name] = value
        elif token == FDT_NOP:
            continue
        else:
            return found


def read(read_bytes, value_of):
    result = {}
    tree_address = value_of("$r2")
    size, = struct.unpack(">I", read_bytes(tree_address + 4, 4))
    tree = read_bytes(tree_address, size)
    result["tree"] = tree.hex()
    chosen = chosen_properties(tree)
    result["chosen"] = {name: value.hex() for name, value in chosen.items()}

    start = int.from_bytes(chosen["quarn,uefi-mmap-start"], "big")
    map_bytes = int.from_bytes(chosen["quarn,uefi-mmap-size"], "big")
    stride = int.from_bytes(chosen["quarn,uefi-mmap-desc-size"], "big")
    descriptors = read_bytes(start, map_bytes)
    result["descriptors"] = descriptors.hex()
    runtime = []
    for offset in range(0, map_bytes, stride):
        _, physical, virtual, pages, attribute = struct.unpack_from("<I4xQQQQ", descriptors, offset)
        if attribute & EFI_MEMORY_RUNTIME:
            runtime.append((physical, virtual, pages * 4096))

    def in_ram(pointer):
        for physical, virtual, size in runtime:
            if virtual != physical and virtual <= pointer < virtual + size:
                return physical + pointer - virtual
        return pointer

    system_table = read_bytes(int.from_bytes(chosen["quarn,uefi-system-table"], "big"), SYSTEM_TABLE_BYTES)
    result["system_table"] = system_table.hex()
    count, array = struct.unpack_from("<II", system_table, TABLE_COUNT_OFFSET)
    entries = read_bytes(in_ram(array), TABLE_ENTRY_BYTES * min(count, TABLE_LIMIT))
    tables = []
    for at in range(0, len(entries), TABLE_ENTRY_BYTES):
        pointer, = struct.unpack_from("<I", entries, at + 16)
        tables.append([str(uuid.UUID(bytes_le=entries[at:at + 16])), pointer, in_ram(pointer)])
    result["tables"] = tables
    for guid, _, pointer in tables:
        if guid == EXIT_MEMORY_MAP_GUID:
            result["exit_record"] = read_bytes(pointer, 24).hex()
        if guid == INITRD_MEDIA_GUID:
            base, length = struct.unpack("<II", read_bytes(pointer, 8))
            result["initrd"] = {"base": base, "size": length,
                                "head": read_bytes(base, min(length, INITRD_LIMIT)).hex()}
    return result
