#!/usr/bin/env python3
"""Makes the inputs and .xz streams that the decoder's tests compare against.

Inputs are generated from fixed seeds; streams are made by the xz command,
the reference encoder. Writes OUT/manifest.tsv with one row per stream:
name, input file, stream file, and whether the stream is small enough for
the exhaustive truncation and byte-change tests. Beside them, outside the
manifest, raw LZMA2 data with a match at a chosen distance
(match-at-DISTANCE.lzma2 and its input, match-at-DISTANCE.in).

OUT/refused.tsv lists streams that the decoder must refuse, with the error
it must give; each is one that the xz command itself finds corrupt.
"""
import os
import random
import struct
import subprocess
import sys
import zlib

KIB = 1024
MIB = 1024 * KIB

WORDS = ("the of and to in is that it for as with was on be by this are from or at an have which "
         "kernel image boot loader memory page table cache device tree decompress payload stream "
         "block index footer header check filter branch literal match distance length").split()


def text(size, seed):
    r = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        line = " ".join(r.choice(WORDS) for _ in range(r.randint(3, 14)))
        out += (line.capitalize() + ".\n").encode()
    return bytes(out[:size])


def noise(size, seed, alphabet=256):
    r = random.Random(seed)
    return bytes(r.randrange(alphabet) for _ in range(size))


def arm_code(size, seed):
    """A32-like code: BL instructions to a few dozen functions among loads,
    stores, moves and pushes, so the branch filter has something to do."""
    r = random.Random(seed)
    functions = [r.randrange(0, size, 4) for _ in range(40)]
    common = [0xE1A00000, 0xE92D4010, 0xE8BD8010, 0xE12FFF1E, 0xE3A00000, 0xE3500000, 0xE5900000, 0xE5801000]
    out = bytearray()
    while len(out) < size:
        pos = len(out)
        kind = r.random()
        if kind < 0.2:
            offset = ((r.choice(functions) - (pos + 8)) >> 2) & 0xFFFFFF
            word = 0xEB000000 | offset
        elif kind < 0.7:
            word = r.choice(common) | (r.randrange(16) << 12 if kind < 0.5 else 0)
        else:
            word = 0xE59F0000 | r.randrange(16) << 12 | r.randrange(0, 4096, 4)
        out += word.to_bytes(4, "little")
    return bytes(out[:size])


def vli(value):
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def read_vli(data, pos):
    value = shift = 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, pos


def index_records(stream):
    """The (unpadded, uncompressed) records of a one-stream file's index."""
    backward_size = (struct.unpack_from("<I", stream, len(stream) - 8)[0] + 1) * 4
    pos = len(stream) - 12 - backward_size + 1  # past the index indicator
    count, pos = read_vli(stream, pos)
    records = []
    for _ in range(count):
        unpadded, pos = read_vli(stream, pos)
        uncompressed, pos = read_vli(stream, pos)
        records.append((unpadded, uncompressed))
    return records, len(stream) - 12 - backward_size


def with_index(stream, records):
    """The stream with its index (and the footer's backward size) replaced."""
    _, index_start = index_records(stream)
    index = bytearray(b"\x00" + vli(len(records)))
    for unpadded, uncompressed in records:
        index += vli(unpadded) + vli(uncompressed)
    index += bytes(-len(index) % 4)
    index += struct.pack("<I", zlib.crc32(index))
    flags = stream[-4:-2]
    footer_fields = struct.pack("<I", len(index) // 4 - 1) + flags
    footer = struct.pack("<I", zlib.crc32(footer_fields)) + footer_fields + b"YZ"
    return stream[:index_start] + bytes(index) + footer


def records_crc32(records):
    """The CRC32 of the records as 8-byte little-endian pairs."""
    return zlib.crc32(b"".join(struct.pack("<QQ", *record) for record in records))


def solve_gf2(vectors, bits):
    """A nonempty subset of the integer bit vectors that XORs to zero, as a
    list of their indices (there is one whenever there are more vectors than
    bits)."""
    pivots = {}  # pivot bit -> (reduced vector, subset that makes it)
    for i, v in enumerate(vectors):
        subset = 1 << i
        for bit in reversed(range(bits)):
            if not v >> bit & 1:
                continue
            if bit not in pivots:
                pivots[bit] = (v, subset)
                break
            v ^= pivots[bit][0]
            subset ^= pivots[bit][1]
        if v == 0:
            return [j for j in range(len(vectors)) if subset >> j & 1]
    raise ValueError("the vectors are independent")


def forged_index_records(records):
    """Records that keep the count, both sums and the CRC32 of the records
    but list other uncompressed sizes: bit k of two records' sizes changed
    together where one has it set and the other clear (one gains 2^k, the
    other loses it), and the set of such changes chosen over GF(2) so that
    their effects on the CRC32 cancel. CRC32 is linear, so each change's
    effect is the CRC32 of the change alone minus that of zeros."""
    size = 16 * len(records)
    zeros = zlib.crc32(bytes(size))

    def effect(record, bit):
        message = bytearray(size)
        offset = 16 * record + 8 + bit // 8
        message[offset] = 1 << bit % 8
        return zlib.crc32(message) ^ zeros

    changes = []  # (record a, record b, bit)
    for a, b in zip(range(0, len(records), 2), range(1, len(records), 2)):
        differ = records[a][1] ^ records[b][1]
        changes += [(a, b, bit) for bit in range(differ.bit_length()) if differ >> bit & 1]
    chosen = solve_gf2([effect(a, bit) ^ effect(b, bit) for a, b, bit in changes], 32)
    forged = [list(record) for record in records]
    for a, b, bit in (changes[i] for i in chosen):
        forged[a][1] ^= 1 << bit
        forged[b][1] ^= 1 << bit
    return [tuple(record) for record in forged]


SIX_BLOCK_SIZES = [0xAAAA, 0x5555] * 3  # every bit of each pair's sizes differs


def six_block_stream(data):
    assert len(data) == sum(SIX_BLOCK_SIZES)
    stream = subprocess.run(["xz", "--format=xz", "-T1", "-c", "--check=crc32",
                             "--block-list=" + ",".join(map(str, SIX_BLOCK_SIZES))],
                            input=data, check=True, stdout=subprocess.PIPE).stdout
    assert [u for _, u in index_records(stream)[0]] == SIX_BLOCK_SIZES
    return stream


def with_records(change):
    """A maker of the six-block stream with its index records changed."""
    def make(data):
        stream = six_block_stream(data)
        return with_index(stream, change(index_records(stream)[0]))
    return make


def forged_index_stream(data):
    """Six blocks whose index lists other uncompressed sizes, with the record
    count, the two size sums and the CRC32 of the records as the blocks have
    them: all that a check through sums and a CRC32 compares."""
    stream = six_block_stream(data)
    records, _ = index_records(stream)
    forged = forged_index_records(records)
    assert forged != records and len(forged) == len(records)
    for field in (0, 1):
        assert sum(r[field] for r in forged) == sum(r[field] for r in records)
    assert records_crc32(forged) == records_crc32(records)
    return with_index(stream, forged)


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    inputs = {
        "empty": b"",
        "one-byte": b"Q",
        # The smallest LZMA chunk the xz command makes: a literal and a run.
        "letter-run": b"a" * 40,
        "text-small": text(3000, 1),
        "arm-small": arm_code(2000, 2),
        "text": text(300 * KIB, 3),
        "random": noise(100 * KIB, 4),
        "zeros": bytes(300 * KIB),
        "arm": arm_code(400 * KIB, 5),
        "skewed": noise(400 * KIB, 6, alphabet=40),
        "random-64k-minus-1": noise(64 * KIB - 1, 7),
        "random-64k": noise(64 * KIB, 8),
        "random-64k-plus-1": noise(64 * KIB + 1, 9),
        "zeros-2m-minus-1": bytes(2 * MIB - 1),
        "zeros-2m": bytes(2 * MIB),
        "zeros-2m-plus-1": bytes(2 * MIB + 1),
        "text-2m-plus-1": text(2 * MIB + 1, 10),
        "text-six-blocks": text(sum(SIX_BLOCK_SIZES), 12),
    }
    for name, data in inputs.items():
        with open(os.path.join(out_dir, name + ".in"), "wb") as f:
            f.write(data)

    image_like = ["--check=crc32", "--arm", "--lzma2=preset=9,dict=32MiB"]
    streams = []  # (name, input, xz options, small)
    for name in ("empty", "one-byte", "letter-run", "text-small", "arm-small"):
        streams.append((name + "-crc32", name, ["--check=crc32"], True))
        streams.append((name + "-none", name, ["--check=none"], True))
        streams.append((name + "-arm", name, image_like, True))
    streams.append(("text-small-blocks", "text-small", ["--check=crc32", "--block-size=1000"], True))
    streams.append(("arm-small-blocks", "arm-small", image_like + ["--block-size=700"], True))
    for name in ("text", "random", "zeros", "arm", "skewed"):
        streams.append((name + "-default", name, ["--check=crc32"], False))
        streams.append((name + "-image", name, image_like, False))
    for preset in [str(p) for p in range(10)] + ["9e"]:
        streams.append(("text-preset-" + preset, "text", ["-" + preset, "--check=none"], False))
    streams.append(("arm-extreme", "arm", ["--arm", "--lzma2=preset=6e", "--check=crc32"], False))
    for dict_size in ("4KiB", "12KiB", "1MiB", "64MiB"):
        streams.append(("text-dict-" + dict_size, "text", ["--check=crc32", "--lzma2=preset=6,dict=" + dict_size], False))
    for lc, lp, pb in ((0, 0, 0), (4, 0, 2), (0, 4, 4), (1, 3, 1), (3, 1, 0)):
        streams.append((f"arm-lc{lc}-lp{lp}-pb{pb}", "arm", ["--check=none", f"--lzma2=preset=6,lc={lc},lp={lp},pb={pb}"], False))
    streams.append(("arm-image-blocks", "arm", image_like + ["--block-size=100000"], False))
    streams.append(("text-blocks-none", "text", ["--check=none", "--block-size=65536"], False))
    for name in ("random-64k-minus-1", "random-64k", "random-64k-plus-1", "zeros-2m-minus-1", "zeros-2m",
                 "zeros-2m-plus-1", "text-2m-plus-1"):
        streams.append((name, name, ["--check=crc32"], False))

    rows = []
    for name, source, options, small in streams:
        with open(os.path.join(out_dir, source + ".in"), "rb") as f:
            data = f.read()
        stream = subprocess.run(["xz", "--format=xz", "-T1", "-c"] + options, input=data, check=True,
                                stdout=subprocess.PIPE).stdout
        with open(os.path.join(out_dir, name + ".xz"), "wb") as f:
            f.write(stream)
        rows.append(f"{name}\t{source}.in\t{name}.xz\t{1 if small else 0}\n")
    # Raw LZMA2 data for the dictionary bound: random bytes, then their first
    # KiB again, so that one match reaches back exactly `distance` bytes.
    # Made with an 8 KiB dictionary; the tests declare 4 KiB around it.
    for distance in (4096, 4097):
        head = noise(distance, 11)
        data = head + head[:KIB]
        raw = subprocess.run(["xz", "--format=raw", "--lzma2=dict=8KiB", "-T1", "-c"], input=data, check=True,
                             stdout=subprocess.PIPE).stdout
        for suffix, content in ((".in", data), (".lzma2", raw)):
            with open(os.path.join(out_dir, f"match-at-{distance}{suffix}"), "wb") as f:
                f.write(content)

    with open(os.path.join(out_dir, "manifest.tsv"), "w") as f:
        f.write("name\tinput\tstream\tsmall\n")
        f.writelines(rows)

    # (name, input, stream, the error as an xz_ret number)
    refused = [
        ("forged-index", "text-six-blocks", forged_index_stream, 7),
        ("index-without-the-last-record", "text-six-blocks", with_records(lambda r: r[:-1]), 7),
        ("index-with-the-last-record-twice", "text-six-blocks", with_records(lambda r: r + r[-1:]), 7),
    ]
    refused_rows = []
    for name, source, make, error in refused:
        with open(os.path.join(out_dir, source + ".in"), "rb") as f:
            stream = make(f.read())
        path = os.path.join(out_dir, name + ".xz")
        with open(path, "wb") as f:
            f.write(stream)
        test = subprocess.run(["xz", "-t", path], stderr=subprocess.PIPE)
        assert test.returncode == 1, f"xz -t does not find {name}.xz corrupt"
        refused_rows.append(f"{name}\t{source}.in\t{name}.xz\t{error}\n")
    with open(os.path.join(out_dir, "refused.tsv"), "w") as f:
        f.write("name\tinput\tstream\texpected_xz_ret\n")
        f.writelines(refused_rows)


if __name__ == "__main__":
    main(sys.argv[1])
