#!/usr/bin/python3
"""Reference lookups for the AVOCET tables, written once and kept beside the tests:

    /usr/bin/python3 make_table_references.py > table_references.txt

- 1D: numpy.interp (which holds the end values outside the table), rounded to float32;
- 2D: rows of their own breakpoints, each row interpolated with numpy.interp and the two
  rows around the y value blended linearly (held at the first and last row), rounded to
  float32;
- 3D: scipy.interpolate.RegularGridInterpolator(method="linear") on a grid, at points
  clamped to the grid (the table holds its edge values), in double precision.
"""
import numpy as np
from scipy.interpolate import RegularGridInterpolator

rng = np.random.default_rng(20261228)


def axis(n, lo=-3.0):
    return np.cumsum(rng.uniform(0.05, 1.0, n)) + lo


def queries(t, n):
    q = rng.uniform(t[0] - 1.0, t[-1] + 1.0, n)
    # Breakpoints themselves, inner and end ones, bracket to the interval on their right.
    return np.concatenate([q, t])


def f32(v):
    return repr(float(np.float32(v)))


def r(v):
    return repr(float(v))


print("# made by: /usr/bin/python3 make_table_references.py > table_references.txt (numpy, scipy)")

x = axis(12)
y = rng.uniform(-2.0, 2.0, x.size)
q = queries(x, 200)
print("table1d", x.size)
for a, b in zip(x, y):
    print(r(a), r(b))
print("cases1d", q.size)
for v in q:
    print(r(v), f32(np.interp(v, x, y)))

rows = []
ys = axis(5, lo=-10.0)
for yv in ys:
    n = int(rng.integers(2, 9))
    rows.append((yv, axis(n), rng.uniform(-1.0, 1.0, n)))


def lookup2d(u, v):
    vals = [np.interp(u, rx, rz) for (_, rx, rz) in rows]
    return np.interp(v, ys, vals)


print("table2d", len(rows))
for yv, rx, rz in rows:
    print("row", r(yv), rx.size)
    for a, b in zip(rx, rz):
        print(r(a), r(b))
us = rng.uniform(-4.0, 8.0, 300)
vs = np.concatenate([rng.uniform(ys[0] - 1.0, ys[-1] + 1.0, 300 - ys.size), ys])
print("cases2d", us.size)
for u, v in zip(us, vs):
    print(r(u), r(v), f32(lookup2d(u, v)))

a, b, c = axis(5), axis(7), axis(6)
d = rng.uniform(-1.0, 1.0, (a.size, b.size, c.size))
print("grid3d", a.size, b.size, c.size)
print(" ".join(r(v) for v in a))
print(" ".join(r(v) for v in b))
print(" ".join(r(v) for v in c))
for ia in range(a.size):
    for ic in range(c.size):
        print(" ".join(r(d[ia, ib, ic]) for ib in range(b.size)))
points = np.column_stack([queries(t, 1000)[:1000] for t in (a, b, c)])
clamped = np.column_stack([np.clip(points[:, i], t[0], t[-1]) for i, t in enumerate((a, b, c))])
expected = RegularGridInterpolator((a, b, c), d, method="linear")(clamped)
print("cases3d", len(points))
for p, e in zip(points, expected):
    print(r(p[0]), r(p[1]), r(p[2]), r(e))
