#!/usr/bin/env python3
"""Writes the seed corpora of the binary_io and gzip_stream fuzz targets: little-endian
records (plain and gzip-compressed) and text files with comments, whole and damaged.
Run from this folder: python3 make_binary_seeds.py"""
import gzip, struct

# binary_io input: one length byte and that many operation bytes, then the file.
def binary_seed(ops, payload):
    return bytes([len(ops)]) + bytes(ops) + payload

record = struct.pack("<bhiqfd", 7, -2, 123456, -1, 1.5, 2.25) + b"name\0" + struct.pack("<4H", 1, 2, 3, 4)
ops = [0, 1, 4, 7, 8 | 0x10, 10, 12, 3 | 0x40, 13, 11 | 0x20]
seeds = {
    "binary_io/plain": binary_seed(ops, record),
    "binary_io/gzip": binary_seed(ops, gzip.compress(record, mtime=0)),
    "binary_io/short": binary_seed(ops, record[:9]),
    "binary_io/unterminated": binary_seed([13, 12], b"no end of text"),
    "gzip_stream/text.gz": gzip.compress(b"# comment\n1.5 2.5\n\n  # another\nword 3\r\n4\r5\n", mtime=0),
    "gzip_stream/plain.txt": b"# a plain file\n10 20 30\n",
    "gzip_stream/two_members.gz": gzip.compress(b"first\n", mtime=0) + gzip.compress(b"second\n", mtime=0),
}
whole = gzip.compress(b"0123456789" * 50, mtime=0)
seeds["gzip_stream/cut.gz"] = whole[: len(whole) // 2]
bad = bytearray(whole)
bad[-6] ^= 0xFF  # damaged CRC in the trailer
seeds["gzip_stream/bad_crc.gz"] = bytes(bad)
for name, data in seeds.items():
    with open(name, "wb") as f:
        f.write(data)
