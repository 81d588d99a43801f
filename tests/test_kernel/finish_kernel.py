#!/usr/bin/env python3
"""Gives a raw test kernel its final length and writes its header.

The header after the first instruction holds the magic "QTKL", the image size
and a CRC32 (zlib's) over every byte of the final file except the CRC word
itself, so the kernel can tell whether it was placed byte for byte.

    finish_kernel.py RAW OUT [--size BYTES | --size +BYTES] [--pad-file FILE]

--size BYTES pads the file to exactly BYTES; +BYTES appends that many bytes.
The padding is the start of --pad-file, or, without one, deterministic
pseudo-random bytes (SHAKE-256 of a fixed text), so every build is the same.
"""
import argparse
import hashlib
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import staged_file  # noqa: E402

MAGIC_OFFSET, IMAGE_BYTES_OFFSET, CRC32_OFFSET, HEADER_END = 4, 8, 12, 16
MAGIC = b"QTKL"
PADDING_SEED = b"quarn test kernel padding"


def padding(count, pad_file):
    if pad_file is None:
        return hashlib.shake_256(PADDING_SEED).digest(count)
    with open(pad_file, "rb") as f:
        data = f.read(count)
    if len(data) < count:
        sys.exit(f"finish_kernel: {pad_file} has {len(data)} bytes, the padding needs {count}")
    return data


def final_size(size_text, raw_size):
    if size_text is None:
        return raw_size
    total = raw_size + int(size_text[1:], 0) if size_text.startswith("+") else int(size_text, 0)
    if total < raw_size:
        sys.exit(f"finish_kernel: the kernel has {raw_size} bytes, more than the size asked for ({total})")
    if total >= 1 << 32:
        sys.exit(f"finish_kernel: {total} bytes do not fit the 32-bit size word")
    return total


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("raw")
    parser.add_argument("out")
    parser.add_argument("--size")
    parser.add_argument("--pad-file")
    args = parser.parse_args()
    with open(args.raw, "rb") as f:
        image = bytearray(f.read())
    if image[MAGIC_OFFSET:MAGIC_OFFSET + 4] != MAGIC:
        sys.exit(f"finish_kernel: {args.raw} is not a test kernel (no {MAGIC.decode()} at offset {MAGIC_OFFSET})")
    total = final_size(args.size, len(image))
    image += padding(total - len(image), args.pad_file)
    struct.pack_into("<I", image, IMAGE_BYTES_OFFSET, total)
    crc = zlib.crc32(image[HEADER_END:], zlib.crc32(image[:CRC32_OFFSET]))
    struct.pack_into("<I", image, CRC32_OFFSET, crc)
    temporary = staged_file.staged_name(args.out)
    try:
        with os.fdopen(staged_file.create(temporary), "wb") as f:
            f.write(image)
    except staged_file.NameTaken as e:
        sys.exit(f"finish_kernel: {e}")
    os.replace(temporary, args.out)


if __name__ == "__main__":
    main()
