#!/usr/bin/env python3
"""Writes the seed corpus of the aircraft_cache fuzz target: stored values of the launcher's
aircraft records (a big-endian QDataStream: version 13, a count, the records), whole and
damaged. Run from this folder: python3 make_aircraft_cache_seeds.py"""
import os, struct

def qstring(text):
    if text is None:
        return struct.pack(">I", 0xFFFFFFFF)
    data = text.encode("utf-16-be")
    return struct.pack(">I", len(data)) + data

def qbytes(data):
    return struct.pack(">I", len(data)) + data

def qdatetime(day, ms, spec=1):  # a Julian day, milliseconds since midnight, UTC
    return struct.pack(">qIB", day, ms, spec)

def flag(b):
    return bytes([1 if b else 0])

def record(path, name, variant_of="", excluded=False):
    out = qstring(path) + qdatetime(2460000, 3600000) + flag(excluded)
    if excluded:
        return out
    out += qstring("Us") + qstring(variant_of) + flag(not variant_of)
    out += struct.pack(">4i", 3, 2, 1, 0)
    out += struct.pack(">I", 1) + qbytes(b"file:///aircraft/p.png")
    out += qstring("thumbnail.jpg") + qstring("0.1") + flag(False) + flag(False) + flag(True)
    out += qbytes(b"https://example.invalid/") + qbytes(b"") + qbytes(b"")
    out += struct.pack(">I", 2) + qstring("floats") + qstring("trainer")
    out += struct.pack(">I", 2)
    out += qstring("en") + struct.pack(">I", 2) + qbytes(b"name") + qstring(name) + qbytes(b"desc") + qstring("Long")
    out += qstring("de") + struct.pack(">I", 1) + qbytes(b"desc") + qstring("Lang")
    return out

def value(*records, count=None):
    return struct.pack(">iI", 13, len(records) if count is None else count) + b"".join(records)

kite = record("/aircraft/kite/kite-set.xml", "Kite")
seeds = {
    "one": value(kite),
    "family": value(record("/aircraft/kite/hidden-set.xml", "", excluded=True), kite,
                    record("/aircraft/kite/kite-b-set.xml", "Kite B", "kite")),
    "empty": value(),
    "huge_count": value(kite, count=0xFFFFFFF0),
    "cut": value(kite)[:-5],
    "version_12": struct.pack(">ii", 12, 0),
}
os.makedirs("aircraft_cache", exist_ok=True)
for name, data in seeds.items():
    with open("aircraft_cache/" + name, "wb") as f:
        f.write(data)
