"""A small RVX writer of the tests' own, made from the format's byte tables with struct and
gzip only, so that the reader is checked against files it did not make itself.

    header   <I version | 0x53 << 16 | 0x4B << 24, <I creation time, object count
    object   <B type, property count, element count, properties, elements
    property <B code, <I byte count, bytes
    element  <I byte count, bytes

Counts are <h below version 7, <H for 7 to 9 and <i from 10 on; group indices are <H below
version 10 and <I from 10 on.
"""

import gzip
import struct

BOUNDING_SPHERE, VERTICES, NORMALS, TEXCOORDS, COLORS, VA_FLOATS, VA_INTS = 0, 1, 2, 3, 4, 5, 6
POINTS, TRIANGLES, STRIPS, FANS = 9, 10, 11, 12
IDX_VERTICES, IDX_NORMALS, IDX_COLORS, IDX_TEX0, IDX_TEX1 = 0x01, 0x02, 0x04, 0x08, 0x10


def count(version, n):
    if version >= 10:
        return struct.pack('<i', n)
    if version >= 7:
        return struct.pack('<H', n)
    return struct.pack('<h', n)


def prop(code, data):
    return struct.pack('<BI', code, len(data)) + data


def element(data):
    return struct.pack('<I', len(data)) + data


def obj(version, kind, props, elements):
    return (struct.pack('<B', kind) + count(version, len(props)) + count(version, len(elements)) +
            b''.join(props) + b''.join(element(e) for e in elements))


def header(version, nobjects):
    return struct.pack('<II', version | 0x53 << 16 | 0x4B << 24, 0) + count(version, nobjects)


def sphere(version, centre, radius):
    return obj(version, BOUNDING_SPHERE, [], [struct.pack('<dddf', *centre, radius)])


def vertices(version, points):
    return obj(version, VERTICES, [], [b''.join(struct.pack('<fff', *p) for p in points)])


def encode_normal(n):
    return bytes(int((c + 1.0) * 127.5) & 0xFF for c in n)


def normals(version, vectors):
    return obj(version, NORMALS, [], [b''.join(encode_normal(n) for n in vectors)])


def normal_bytes(version, raw):
    return obj(version, NORMALS, [], [bytes(raw)])


def texcoords(version, uvs):
    return obj(version, TEXCOORDS, [], [b''.join(struct.pack('<ff', *uv) for uv in uvs)])


def colors(version, rgbas):
    return obj(version, COLORS, [], [b''.join(struct.pack('<ffff', *c) for c in rgbas)])


def group(version, kind, material, mask, tuple_lists):
    """A group object: one element per list of tuples; each tuple holds the indices of the
    mask's bits in order."""
    fmt = '<I' if version >= 10 else '<H'
    props = [prop(0, material.encode('latin-1')), prop(1, bytes([mask]))]
    elements = [b''.join(struct.pack(fmt, i) for t in tuples for i in t) for tuples in tuple_lists]
    return obj(version, kind, props, elements)


def rvx(version, objects):
    return header(version, len(objects)) + b''.join(objects)


def write(path, data, compress=True):
    with open(path, 'wb') as f:
        f.write(gzip.compress(data, mtime=0) if compress else data)
