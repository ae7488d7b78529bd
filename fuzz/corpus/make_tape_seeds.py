#!/usr/bin/env python3
"""Writes the seed corpus of the container_file fuzz target: replay tapes (a marker, the
header container, then typed containers), compressed and plain, whole and damaged.
Run from this folder: python3 make_tape_seeds.py"""
import gzip, struct

def container(kind, data):
    return struct.pack("<iQ", kind, len(data)) + data

marker = struct.pack("<I", 0x11223344)
header = container(0, b"Aerovane Flight Recorder Tape\0")
body = container(1, b"<?xml version=\"1.0\"?>\n<PropertyList><a>1</a></PropertyList>\n\0") + container(2, bytes(64))
tape = marker + header + body
seeds = {
    "tape.gz": gzip.compress(tape, mtime=0),
    "plain": tape,
    "wrong_type": marker + container(0, b"Some Other File\0"),
    "huge_size": marker + header + struct.pack("<iQ", 3, 1 << 40),
    "cut": gzip.compress(tape, mtime=0)[:40],
}
for name, data in seeds.items():
    with open("container_file/" + name, "wb") as f:
        f.write(data)
