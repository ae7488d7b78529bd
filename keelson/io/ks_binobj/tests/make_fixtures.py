#!/usr/bin/env python3
"""Writes the reader's test files into the folder given as the only argument.

    python3 make_fixtures.py OUTDIR

The build runs it before the tests; every file is a pure function of this script.
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rvx_writer as w  # noqa: E402

CENTRE = (6378137.0, 0.0, 0.0)
POINTS = [(0.0, 0.0, 0.0), (10.0, 0.0, 0.0), (0.0, 10.0, 0.0), (10.0, 10.0, 0.5),
          (20.0, 0.0, 1.0), (20.0, 10.0, 1.5), (0.0, 20.0, 2.0), (10.0, 20.0, 2.5)]
UVS = [(0.0, 0.0), (1.0, 0.0), (0.0, 1.0), (1.0, 1.0), (2.0, 0.0), (2.0, 1.0), (0.0, 2.0), (1.0, 2.0)]


def basic(version):
    """One object of every kind the reader knows, and the cases it must skip or drop."""
    v = version
    unknown_props = [w.prop(1, b'\x0b\x00\x00\x00'), w.prop(5, b'xyz')]
    fmt = '<I' if v >= 10 else '<H'
    concrete = w.obj(v, w.TRIANGLES, unknown_props + [w.prop(0, b'Concrete')],
                     [b''.join(struct.pack(fmt, i) for i in (1, 1, 3, 3, 2, 2))])
    return w.rvx(v, [
        w.sphere(v, CENTRE, 120.5),
        w.vertices(v, POINTS),
        w.normal_bytes(v, [0x7f, 0x7f, 0xff] + list(w.encode_normal((0.0, 0.0, 1.0))) * 7),
        w.texcoords(v, UVS),
        w.colors(v, [(1.0, 0.5, 0.25, 1.0)]),
        w.group(v, w.TRIANGLES, 'Grass', w.IDX_VERTICES | w.IDX_NORMALS | w.IDX_TEX0,
                [[(0, 0, 0), (1, 1, 1), (2, 2, 2), (2, 2, 2), (1, 1, 1), (3, 3, 3)]]),
        # A triangle with a repeated corner is dropped.
        w.group(v, w.TRIANGLES, 'Grass', w.IDX_VERTICES | w.IDX_TEX0, [[(5, 5), (5, 5), (7, 7)]]),
        w.obj(v, 7, [w.prop(0, b'ignored')], [b'abcdef', b'gh']),
        w.group(v, w.STRIPS, 'Rock', w.IDX_VERTICES | w.IDX_TEX0, [[(k, k) for k in range(5)]]),
        w.group(v, w.FANS, 'Sand', w.IDX_VERTICES | w.IDX_TEX0, [[(k, k) for k in range(5)]]),
        w.group(v, w.POINTS, 'RWY_WHITE_LIGHTS', w.IDX_VERTICES | w.IDX_NORMALS,
                [[(4, 4), (5, 5), (6, 6), (6, 6)]]),
        concrete,
    ])


def cut_at(data, marker_object_bytes, inside):
    """data cut `inside` bytes after the start of the first occurrence of the object."""
    at = data.index(marker_object_bytes)
    return data[:at + inside]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for version in (6, 9, 10):
        w.write(os.path.join(out, 'basic_v%d.rvx.gz' % version), basic(version))
    w.write(os.path.join(out, 'plain.rvx'), basic(10), compress=False)
    w.write(os.path.join(out, 'fallback.rvx.gz'), basic(10))

    v = 10
    long_name = ''.join(chr(ord('a') + k % 26) for k in range(300))
    w.write(os.path.join(out, 'long_name.rvx.gz'), w.rvx(v, [
        w.vertices(v, POINTS), w.texcoords(v, UVS),
        w.group(v, w.TRIANGLES, long_name, w.IDX_VERTICES | w.IDX_TEX0, [[(0, 0), (1, 1), (2, 2)]])]))
    zero_in_name = w.obj(v, w.TRIANGLES, [w.prop(0, b'Grass\x00tail')],
                         [struct.pack('<IIIIII', 0, 0, 1, 1, 2, 2)])
    w.write(os.path.join(out, 'zero_in_name.rvx.gz'),
            w.rvx(v, [w.vertices(v, POINTS), w.texcoords(v, UVS), zero_in_name]))
    for version in (0, 65535):
        w.write(os.path.join(out, 'empty_v%d.rvx.gz' % version), w.rvx(version, []))

    good = basic(10)
    w.write(os.path.join(out, 'bad_magic.rvx.gz'), b'\x0a\x00XK' + good[4:])
    w.write(os.path.join(out, 'short_header.rvx.gz'), good[:3])
    w.write(os.path.join(out, 'cut_header.rvx.gz'), good[:10])
    vertex_object = w.vertices(10, POINTS)
    w.write(os.path.join(out, 'cut_vertices.rvx.gz'), cut_at(good, vertex_object, 30))
    grass = w.group(10, w.TRIANGLES, 'Grass', w.IDX_VERTICES | w.IDX_NORMALS | w.IDX_TEX0,
                    [[(0, 0, 0), (1, 1, 1), (2, 2, 2), (2, 2, 2), (1, 1, 1), (3, 3, 3)]])
    # Past the group's properties and its element's byte count, inside its bytes.
    w.write(os.path.join(out, 'cut_group.rvx.gz'), cut_at(good, grass, len(grass) - 10))
    w.write(os.path.join(out, 'cut_group_size.rvx.gz'), cut_at(good, grass, len(grass) - 72 - 2))
    w.write(os.path.join(out, 'cut_properties.rvx.gz'), cut_at(good, grass, 12))
    # An element claiming nearly 4 GiB in a short file.
    huge = (struct.pack('<B', w.VERTICES) + w.count(v, 0) + w.count(v, 1) + struct.pack('<I', 0xFFFFFFF0) +
            b'\x00' * 64)
    w.write(os.path.join(out, 'huge_element.rvx.gz'), w.rvx(v, [w.sphere(v, CENTRE, 1.0), huge]))
    huge_group = (struct.pack('<B', w.TRIANGLES) + w.count(v, 0) + w.count(v, 1) + struct.pack('<I', 0xFFFFFFF0) +
                  b'\x00' * 64)
    w.write(os.path.join(out, 'huge_group_element.rvx.gz'), w.rvx(v, [huge_group]))
    w.write(os.path.join(out, 'many_objects.rvx.gz'), w.header(v, 0x7FFFFFFF) + w.sphere(v, CENTRE, 1.0))
    w.write(os.path.join(out, 'many_properties.rvx.gz'),
            w.header(v, 1) + struct.pack('<B', w.TRIANGLES) + w.count(v, 0x7FFFFFFF) + w.count(v, 0))
    w.write(os.path.join(out, 'short_sphere.rvx.gz'),
            w.rvx(v, [w.obj(v, w.BOUNDING_SPHERE, [], [struct.pack('<ddf', 1.0, 2.0, 3.0)])]))
    w.write(os.path.join(out, 'mask_zero.rvx.gz'),
            w.rvx(v, [w.vertices(v, POINTS), w.group(v, w.TRIANGLES, 'Grass', 0, [[]])]))
    for name, kind, mask, tuples, extra in [
        ('vertex_out_of_range', w.TRIANGLES, w.IDX_VERTICES | w.IDX_TEX0, [(0, 0), (1, 1), (8, 2)], []),
        ('normal_out_of_range', w.STRIPS, w.IDX_VERTICES | w.IDX_NORMALS, [(0, 0), (1, 1), (2, 9)], []),
        ('texcoord_out_of_range', w.FANS, w.IDX_VERTICES | w.IDX_TEX0, [(0, 0), (1, 1), (2, 8)], []),
        ('colour_out_of_range', w.POINTS, w.IDX_VERTICES | w.IDX_COLORS, [(0, 0), (1, 1), (2, 0), (3, 1)], []),
    ]:
        w.write(os.path.join(out, name + '.rvx.gz'), w.rvx(v, [
            w.vertices(v, POINTS), w.normals(v, [(0.0, 0.0, 1.0)] * 8), w.texcoords(v, UVS),
            w.colors(v, [(1.0, 1.0, 1.0, 1.0)]),
            w.group(v, kind, 'Grass', mask, [[(0, 0), (1, 0), (2, 0)], tuples])] + extra))
    # A gzip header followed by bytes that do not inflate.
    with open(os.path.join(out, 'corrupt.rvx.gz'), 'wb') as f:
        f.write(bytes([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3]) + b'\xff' * 40)


if __name__ == '__main__':
    main()
