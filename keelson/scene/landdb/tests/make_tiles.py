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


AC_TRIANGLE = """AC3Db
MATERIAL "" rgb 0.8 0.8 0.8  amb 0.2 0.2 0.2  emis 0 0 0  spec 0 0 0  shi 10  trans 0
OBJECT world
kids 1
OBJECT poly
name "triangle"
numvert 3
0 0 0
10 0 0
0 0 10
numsurf 1
SURF 0x30
mat 0
refs 3
0 0 0
1 0 0
2 0 0
kids 0
"""


def object_scenery(out):
    """A scenery folder whose tile 2954880 (at longitude 0, latitude 0) has the grid terrain,
    a static and a shared model, a sign and a building list."""
    tile = 'e000n00/e000n00'
    terrain = os.path.join(out, 'Terrain', tile)
    objects = os.path.join(out, 'Objects', tile)
    for folder in (terrain, objects, os.path.join(out, 'Models')):
        os.makedirs(folder, exist_ok=True)
    w.write(os.path.join(terrain, '2954880.rvx.gz'), grid_tile())
    with open(os.path.join(terrain, '2954880.stg'), 'w') as f:
        f.write('OBJECT_BASE 2954880.rvx\n')
    with open(os.path.join(objects, '2954880.stg'), 'w') as f:
        f.write('OBJECT_STATIC tower.ac 0.0010 0.0010 0 0 0 0\n'
                'OBJECT_SHARED Models/mast.ac 0.0020 0.0010 0 90 0 0\n'
                'OBJECT_SIGN {@Y2}B 0.0015 0.0005 0 45 -1\n'
                'OBJECT_SIGN {@L}A{@@}{@Y}B{@r} 0.0016 0.0006 0 45 2\n'
                'BUILDING_LIST town.txt Urban 0.0005 0.0005 0\n')
    for path in (os.path.join(objects, 'tower.ac'), os.path.join(out, 'Models', 'mast.ac')):
        with open(path, 'w') as f:
            f.write(AC_TRIANGLE)
    with open(os.path.join(objects, 'town.txt'), 'w') as f:
        f.write('# x y z heading type [width depth height pitch shape orientation floors wall roof]\n')
        for i in range(24):
            f.write('%d %d 0 %d %d\n' % (i % 6 * 60, i // 6 * 60, i * 15, i % 3))
        f.write('400 0 0 30 0 20 12 9 3 3 0 3 5 2\n')


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    w.write(os.path.join(out, 'axes.rvx.gz'), axes_tile())
    w.write(os.path.join(out, 'grid.rvx.gz'), grid_tile())
    w.write(os.path.join(out, 'empty.rvx.gz'), w.rvx(10, [w.sphere(10, CENTRE, 1.0)]))
    w.write(os.path.join(out, 'bad_magic.rvx.gz'), b'\x0a\x00XK' + axes_tile()[4:])
    w.write(os.path.join(out, 'cut.rvx.gz'), axes_tile()[:60])
    object_scenery(os.path.join(out, 'scenery'))


if __name__ == '__main__':
    main()
