#!/usr/bin/env python3
"""Makes the inputs and .xz streams that the decoder's tests compare against.

Inputs are generated from fixed seeds; streams are made by the xz command,
the reference encoder. Writes OUT/manifest.tsv with one row per stream:
name, input file, stream file, and whether the stream is small enough for
the exhaustive truncation and byte-change tests. Beside them, outside the
manifest, raw LZMA2 data with a match at a chosen distance
(match-at-DISTANCE.lzma2 and its input, match-at-DISTANCE.in), and chunks
that our own encoder below writes symbol by symbol (chunk-CASE.lzma2).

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


# A range encoder and LZMA symbol encoder, for LZMA2 chunks that the xz
# command would never make: the tests steer the range before chosen bits and
# where a symbol lies against the end of its chunk. The model's layout and
# its updates are the decoder's (probabilities of 11 bits starting at one
# half, adapting by 1/32).
PROB_INIT = 1024
RANGE_TOP = 1 << 24


class LzmaChunkEncoder:
    """Encodes literals and new matches into one LZMA chunk that starts
    with a fresh model. `history` is the dictionary before the chunk, its
    first byte at the last dictionary reset."""

    def __init__(self, lc, lp, pb, history=b""):
        self.lc, self.lp_mask, self.pb_mask = lc, (1 << lp) - 1, (1 << pb) - 1
        self.properties = (pb * 5 + lp) * 9 + lc
        self.out = bytearray(history)
        self.start = len(history)
        self.model = {}  # the probabilities, one list per table, made on first use
        self.state = 0
        self.reps = [0, 0, 0, 0]
        self.low, self.range, self.cache, self.cache_size = 0, 0xFFFFFFFF, 0, 1
        self.data = bytearray()
        self.reads = 5  # input bytes the decoder has taken in: its start, then one per normalisation
        self.direct_bit_ranges = []  # the range before each direct bit

    def probs(self, name, size):
        return self.model.setdefault(name, [PROB_INIT] * size)

    def shift_low(self):
        if self.low < 0xFF000000 or self.low >= 1 << 32:
            carry = self.low >> 32
            byte = self.cache
            while self.cache_size:
                self.data.append((byte + carry) & 0xFF)
                byte = 0xFF
                self.cache_size -= 1
            self.cache = (self.low >> 24) & 0xFF
        self.cache_size += 1
        self.low = (self.low & 0x00FFFFFF) << 8

    def normalize(self):
        if self.range < RANGE_TOP:
            self.range <<= 8
            self.reads += 1
            self.shift_low()

    def bit(self, probs, i, value):
        bound = (self.range >> 11) * probs[i]
        if value:
            self.low += bound
            self.range -= bound
            probs[i] -= probs[i] >> 5
        else:
            self.range = bound
            probs[i] += (2048 - probs[i]) >> 5
        self.normalize()

    def tree(self, probs, bits, value, base=0):
        node = 1
        for i in reversed(range(bits)):
            b = (value >> i) & 1
            self.bit(probs, base + node, b)
            node = node * 2 + b

    def reverse_tree(self, probs, bits, value, base=0):
        node = 1
        for i in range(bits):
            b = (value >> i) & 1
            self.bit(probs, base + node, b)
            node = node * 2 + b

    def direct_bits(self, value, count):
        for i in reversed(range(count)):
            self.direct_bit_ranges.append(self.range)
            self.range >>= 1
            if (value >> i) & 1:
                self.low += self.range
            self.normalize()

    def pos_state(self):
        return len(self.out) & self.pb_mask

    def literal(self, byte):
        self.bit(self.probs(("is_match", self.state), 16), self.pos_state(), 0)
        prev = self.out[-1] if self.out else 0
        coder = ((len(self.out) & self.lp_mask) << self.lc) + (prev >> (8 - self.lc))
        probs = self.probs(("literal", coder), 0x300)
        if self.state < 7:
            self.tree(probs, 8, byte)
        else:
            match_byte = self.out[len(self.out) - self.reps[0] - 1]
            offset, symbol = 0x100, 1
            for i in reversed(range(8)):
                b = (byte >> i) & 1
                match_byte <<= 1
                match_bit = match_byte & offset
                self.bit(probs, offset + match_bit + symbol, b)
                symbol = symbol * 2 + b
                offset &= match_bit if b else ~match_bit
        self.out.append(byte)
        self.state = 0 if self.state < 4 else self.state - 3 if self.state < 10 else self.state - 6

    def length(self, name, length):
        pos_state = self.pos_state()
        choice = self.probs((name, "choice"), 2)
        n = length - 2
        if n < 8:
            self.bit(choice, 0, 0)
            self.tree(self.probs((name, "low", pos_state), 8), 3, n)
        elif n < 16:
            self.bit(choice, 0, 1)
            self.bit(choice, 1, 0)
            self.tree(self.probs((name, "mid", pos_state), 8), 3, n - 8)
        else:
            self.bit(choice, 0, 1)
            self.bit(choice, 1, 1)
            self.tree(self.probs((name, "high"), 256), 8, n - 16)

    def match(self, distance, length, copy=True):
        """A new match `distance` bytes back. copy=False for one that a
        corrupt chunk holds, which the decoder refuses."""
        self.bit(self.probs(("is_match", self.state), 16), self.pos_state(), 1)
        self.bit(self.probs("is_rep", 12), self.state, 0)
        self.length("match_len", length)
        d = distance - 1
        if d < 4:
            slot = d
        else:
            top = d.bit_length() - 1
            slot = 2 * top + ((d >> (top - 1)) & 1)
        self.tree(self.probs(("dist_slot", min(length - 2, 3)), 64), 6, slot)
        if slot >= 4:
            footer_bits = (slot >> 1) - 1
            base = (2 | (slot & 1)) << footer_bits
            rest = d - base
            if slot < 14:
                self.reverse_tree(self.probs("dist_special", 114), footer_bits, rest, base - slot - 1)
            else:
                self.direct_bits(rest >> 4, footer_bits - 4)
                self.reverse_tree(self.probs("dist_align", 16), 4, rest & 15)
        self.reps = [d] + self.reps[:3]
        self.state = 7 if self.state < 7 else 10
        if copy:
            for _ in range(length):
                self.out.append(self.out[len(self.out) - d - 1])

    def finish(self, control):
        """The chunk, header included: control 0xE0 (dictionary reset), 0xC0
        (state and properties) or 0xA0 (state) or 0x80 (nothing)."""
        for _ in range(5):
            self.shift_low()
        unpacked = len(self.out) - self.start
        return self.header(control, unpacked, len(self.data)) + bytes(self.data)

    def header(self, control, unpacked, packed):
        head = bytes([control | (unpacked - 1) >> 16, (unpacked - 1) >> 8 & 0xFF, (unpacked - 1) & 0xFF,
                      (packed - 1) >> 8, (packed - 1) & 0xFF])
        return head + (bytes([self.properties]) if control >= 0xC0 else b"")


def stored_chunks(data):
    """Stored chunks of `data`, the first resetting the dictionary."""
    out = bytearray()
    for at in range(0, len(data), 65536):
        piece = data[at:at + 65536]
        out += bytes([0x01 if at == 0 else 0x02, (len(piece) - 1) >> 8, (len(piece) - 1) & 0xFF]) + piece
    return bytes(out)


def write_crafted_chunks(out_dir):
    """Raw LZMA2 data of chunks made by LzmaChunkEncoder, each CASE as
    chunk-CASE.lzma2 and what it decodes to (or, when corrupt, what its
    symbols hold) as chunk-CASE.in. Each asserts the property it exists
    for, so that a change here cannot lose it unnoticed."""
    chunks = {}

    # A new match as the first symbol of a chunk with fresh probabilities:
    # from the range coder's start of 2^32 - 1 every bit at one half leaves
    # an exact power of two, so the fourth direct bit starts at 2^25 and
    # halves it to exactly 2^24, where the range must not take in a byte.
    history = noise(1024, 12)
    e = LzmaChunkEncoder(0, 0, 0, history)
    e.match(700, 2)
    assert e.direct_bit_ranges[3] == 0x2000000
    for byte in b"after the match":
        e.literal(byte)
    chunks["direct-bit-at-range-2p25"] = (stored_chunks(history) + e.finish(0xC0) + b"\0", bytes(e.out))

    # lc = 0, lp = 4: literals at positions 15 mod 16 use the last literal
    # coder, and a 0xFF literal after a match whose byte is 0xFF reads the
    # model's very last probability (literal coder 15, matched tree, node
    # 0x2FF) for its last bit.
    e = LzmaChunkEncoder(0, 4, 0)
    e.literal(0xFF)
    for run in range(4):
        e.match(1, 14 if run == 0 else 15)
        assert len(e.out) % 16 == 15 and e.out[-1] == 0xFF
        e.literal(0xFF)
    assert e.model[("literal", 15)][0x2FF] != PROB_INIT
    chunks["last-probability"] = (e.finish(0xE0) + b"\0", bytes(e.out))

    # Valid chunks of 53 and 54 compressed bytes (range coder start
    # included): the longest that decodes over the copy of its bytes
    # alone, and the shortest that starts on the input itself.
    for target, count in ((53, 46), (54, 47)):
        e = LzmaChunkEncoder(0, 0, 0)
        for byte in noise(count, 13):
            e.literal(byte)
        chunk = e.finish(0xE0)
        assert len(e.data) == target
        chunks[f"packed-{target}"] = (chunk + b"\0", bytes(e.out))

    # Corrupt last chunks for a stream cut right after them, so that they
    # end at the input's end. 60 literals, then the longest match there is
    # with the shortest length: is_match, is_rep, choice, three length bits,
    # six slot bits, 26 direct and 4 align bits, a distance past 2^31 that
    # the decoder refuses once it has read all 42 bits. Padded so that the
    # symbol starts 41 bytes before the end; and cut one byte short of what
    # the symbol reads, so that it runs on past the end.
    e = LzmaChunkEncoder(0, 0, 0)
    for byte in noise(60, 14):
        e.literal(byte)
    start = e.reads
    e.match((1 << 31) + 0x2345679, 2, copy=False)
    read = e.reads
    e.finish(0xE0)
    assert len(e.data) == read and read - start < 41
    declared = len(e.out) + 2
    padded = bytes(e.data) + bytes(start + 41 - read)
    chunks["far-match-41-before-the-end"] = (e.header(0xE0, declared, len(padded)) + padded, bytes(e.out))
    cut = bytes(e.data[:read - 1])
    assert len(cut) > 53  # long enough for the symbol loop to start on the input itself
    chunks["far-match-cut-short"] = (e.header(0xE0, declared, len(cut)) + cut, bytes(e.out))

    for name, (data, output) in chunks.items():
        for suffix, content in ((".lzma2", data), (".in", output)):
            with open(os.path.join(out_dir, f"chunk-{name}{suffix}"), "wb") as f:
                f.write(content)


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
    write_crafted_chunks(out_dir)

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
