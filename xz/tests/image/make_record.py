#!/usr/bin/env python3
"""Packs a stream of make_streams.py and what it decodes to into the record
that the bare-metal test reads: magic "XZQT", stream size, output size,
output CRC32 (32-bit little-endian each), the stream, then the output size
again as the image's size word.
    make_record.py STREAMS_DIR NAME OUT.bin
"""
import os
import struct
import sys
import zlib

streams, name, out = sys.argv[1:4]
with open(os.path.join(streams, "manifest.tsv")) as f:
    rows = [line.rstrip("\n").split("\t") for line in f][1:]
row = next(r for r in rows if r[0] == name)
stream = open(os.path.join(streams, row[2]), "rb").read()
data = open(os.path.join(streams, row[1]), "rb").read()
with open(out, "wb") as f:
    f.write(struct.pack("<4I", 0x54515A58, len(stream), len(data), zlib.crc32(data)))
    f.write(stream)
    f.write(struct.pack("<I", len(data)))
