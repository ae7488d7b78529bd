#!/usr/bin/env python3
"""Writes the seed corpus of the shapefile_read fuzz target: small shapefiles of map lines
(open lines and polygons, one and several parts, a null shape among them), one whose header
length is cut to its first record, one cut in a record and a gzip-compressed one.
Run from this folder: python3 make_shp_seeds.py"""
import gzip, struct

def record(number, shape_type, parts):
    points = [p for part in parts for p in part]
    if shape_type == 0:
        content = struct.pack("<i", 0)
    else:
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        content = struct.pack("<i4d2i", shape_type, min(xs), min(ys), max(xs), max(ys), len(parts), len(points))
        first = 0
        for part in parts:
            content += struct.pack("<i", first)
            first += len(part)
        for x, y in points:
            content += struct.pack("<2d", x, y)
    return struct.pack(">2i", number, len(content) // 2) + content

def shapefile(shape_type, shapes, words=None):
    body = b"".join(record(i + 1, t, parts) for i, (t, parts) in enumerate(shapes))
    length = (100 + len(body)) // 2 if words is None else words
    header = struct.pack(">7i", 9994, 0, 0, 0, 0, 0, length)
    header += struct.pack("<2i8d", 1000, shape_type, -10, 40, 10, 60, 0, 0, 0, 0)
    return header + body

coast = [(-5.0, 50.0), (-4.5, 50.2), (-4.0, 50.1), (-3.2, 50.6), (-2.9, 51.0)]
river = [(1.0, 45.0), (1.1, 45.3), (1.4, 45.5)]
lake = [(8.0, 46.0), (8.2, 46.0), (8.2, 46.2), (8.0, 46.2), (8.0, 46.0)]
island = [(9.0, 47.0), (9.1, 47.0), (9.1, 47.1), (9.0, 47.0)]
seeds = {
    "line.shp": shapefile(3, [(3, [coast])]),
    "lines.shp": shapefile(3, [(3, [coast, river]), (0, []), (3, [river])]),
    "polygon.shp": shapefile(5, [(5, [lake]), (5, [lake, island])]),
    "long_jump.shp": shapefile(3, [(3, [[(179.5, 10.0), (-179.5, 10.5), (170.0, 11.0)]])]),
}
seeds["header_cut.shp"] = shapefile(3, [(3, [coast]), (3, [river])], words=(100 + len(record(1, 3, [coast]))) // 2)
seeds["record_cut.shp"] = seeds["lines.shp"][:180]
seeds["lines.shp.gz"] = gzip.compress(seeds["lines.shp"], mtime=0)
for name, data in seeds.items():
    with open("shapefile_read/" + name, "wb") as f:
        f.write(data)
