#!/usr/bin/env python3
"""Writes the seed corpus of the zonefile fuzz target: small compiled zone files (TZif
versions 1 to 3) with transitions, daylight types, leap seconds and closing rules.
Run from this folder: python3 make_zone_seeds.py"""
import struct

def block(times, idx, types, abbrev, leaps, width, stds=0, uts=0):
    fmt = ">i" if width == 4 else ">q"
    out = struct.pack(">6I", uts, stds, len(leaps), len(times), len(types), len(abbrev))
    out += b"".join(struct.pack(fmt, t) for t in times)
    out += bytes(idx)
    out += b"".join(struct.pack(">iBB", off, dst, ai) for off, dst, ai in types)
    out += abbrev
    out += b"".join(struct.pack(fmt, t) + struct.pack(">i", c) for t, c in leaps)
    out += bytes([1] * stds) + bytes([0] * uts)
    return out

def tzif(version, times, idx, types, abbrev, leaps=(), footer=None, stds=0, uts=0):
    head = lambda: b"TZif" + version + bytes(15)
    data = head() + block(times, idx, types, abbrev, leaps, 4, stds, uts)
    if version != b"\0":
        data += head() + block(times, idx, types, abbrev, leaps, 8, stds, uts)
        data += b"\n" + (footer or b"") + b"\n"
    return data

cet = [(3600, 0, 0), (7200, 1, 4)]
abbr = b"CET\0CEST\0"
seeds = {
    "utc_v1": tzif(b"\0", [], [], [(0, 0, 0)], b"UTC\0"),
    "utc_v2": tzif(b"2", [], [], [(0, 0, 0)], b"UTC\0", footer=b"UTC0"),
    "cet_v2": tzif(b"2", [-1693706400, -1680483600, 1616893200, 1635642000], [1, 0, 1, 0], cet, abbr,
                   footer=b"CET-1CEST,M3.5.0,M10.5.0/3", stds=2, uts=2),
    "south_v3": tzif(b"3", [1554566400, 1570291200], [1, 0], [(36000, 0, 0), (39600, 1, 5)],
                     b"AEST\0AEDT\0", footer=b"<+10>-10<+11>,J1/-25,365/27"),
    "leaps_v2": tzif(b"2", [], [], [(0, 0, 0)], b"UTC\0",
                     leaps=[(78796800, 1), (94694401, 2), (126230402, 3)], footer=b"UTC0"),
    "julian_v2": tzif(b"2", [0], [0], [(-18000, 0, 0), (-14400, 1, 4)], b"EST\0EDT\0",
                      footer=b"EST5EDT,J60/2,0/2"),
}
for name, data in seeds.items():
    with open("zonefile/" + name, "wb") as f:
        f.write(data)
