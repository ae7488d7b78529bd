#!/usr/bin/env python3
"""Writes the terrain loader's test tiles into the folder given as the only argument, with
the reader tests' own writer (struct and gzip).

    python3 make_tiles.py OUTDIR
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', '..', 'io', 'ks_binobj', 'tests'))
import rvx_writer as w  # noqa: E402

# On the equator at longitude 0: earth-centred x is up, y east and z north.
CENTRE = (6378137.0, 0.0, 0.0)


def axes_tile():
    """Three vertices one metre up, north and east of the centre."""
    v = 10
    return w.rvx(v, [
        w.sphere(v, CENTRE, 10.0),
        w.vertices(v, [(1.0, 0.0, 0.0), (0.0, 0.0, 1.0), (0.0, 1.0, 0.0)]),
        w.normals(v, [(1.0, 0.0, 0.0)] * 3),
        w.texcoords(v, [(0.0, 0.0), (1.0, 0.0), (0.0, 1.0)]),
        w.group(v, w.TRIANGLES, 'Grass', w.IDX_VERTICES | w.IDX_NORMALS | w.IDX_TEX0,
                [[(0, 0, 0), (1, 1, 1), (2, 2, 2)]]),
    ])


def grid_tile(n=40, spacing=25.0):
    """A heightfield of n x n vertices, its heights from a fixed linear congruential series;
    the western half "Grass", the eastern "Rock", the middle row of cells "Marsh" (a name
    the materials lack)."""
    seed = 12345
    heights = []
    for _ in range(n * n):
        seed = (seed * 1103515245 + 12345) % 2 ** 31
        heights.append(seed / 2 ** 31 * 40.0 - 20.0)
    half = (n - 1) * spacing / 2
    points, uvs = [], []
    for r in range(n):          # north
        for c in range(n):      # east
            east, north = c * spacing - half, r * spacing - half
            points.append((heights[r * n + c], east, north))
            uvs.append((c / 4.0, r / 4.0))
    groups = {'Grass': [], 'Rock': [], 'Marsh': []}
    for r in range(n - 1):
        for c in range(n - 1):
            a, b, cc, d = r * n + c, r * n + c + 1, (r + 1) * n + c, (r + 1) * n + c + 1
            name = 'Marsh' if r == n // 2 else ('Grass' if c < n // 2 else 'Rock')
            # Counter-clockwise seen from above (east, north).
            groups[name] += [(a, a, a), (b, b, b), (d, d, d), (a, a, a), (d, d, d), (cc, cc, cc)]
    v = 10
    objects = [w.sphere(v, CENTRE, half * 1.5), w.vertices(v, points), w.normals(v, [(1.0, 0.0, 0.0)] * len(points)),
               w.texcoords(v, uvs)]
    for name, tuples in groups.items():
        objects.append(w.group(v, w.TRIANGLES, name, w.IDX_VERTICES | w.IDX_NORMALS | w.IDX_TEX0, [tuples]))
    return w.rvx(v, objects)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    w.write(os.path.join(out, 'axes.rvx.gz'), axes_tile())
    w.write(os.path.join(out, 'grid.rvx.gz'), grid_tile())
    w.write(os.path.join(out, 'empty.rvx.gz'), w.rvx(10, [w.sphere(10, CENTRE, 1.0)]))
    w.write(os.path.join(out, 'bad_magic.rvx.gz'), b'\x0a\x00XK' + axes_tile()[4:])
    w.write(os.path.join(out, 'cut.rvx.gz'), axes_tile()[:60])


if __name__ == '__main__':
    main()
