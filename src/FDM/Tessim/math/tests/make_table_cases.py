#!/usr/bin/python3
"""Writes two- and three-key Tessim tables with random breakpoints and values, and 10000
lookups of each with keys inside and outside the breakpoints, interpolated by SciPy's
RegularGridInterpolator with the keys clamped to the table (the table holds its edge values).

    make_table_cases.py OUTDIR   writes OUTDIR/t2.xml, t3.xml, cases2.txt, cases3.txt
"""
import os
import sys

import numpy as np
from scipy.interpolate import RegularGridInterpolator

rng = np.random.default_rng(20261227)
out = sys.argv[1]


def axis(n):
    return np.cumsum(rng.uniform(0.05, 1.0, n)) - 3.0


def keys(points, n):
    lo, hi = points[0], points[-1]
    return rng.uniform(lo - 1.0, hi + 1.0, n)


def rows_text(r, c, values):
    lines = ["  ".join(repr(float(x)) for x in c)]
    for i, b in enumerate(r):
        lines.append(repr(float(b)) + "  " + "  ".join(repr(float(v)) for v in values[i]))
    return "\n".join(lines)


def write_cases(name, grid, values, n):
    samples = np.column_stack([keys(g, n) for g in grid])
    clamped = np.column_stack([np.clip(samples[:, i], g[0], g[-1]) for i, g in enumerate(grid)])
    expected = RegularGridInterpolator(grid, values, method="linear")(clamped)
    with open(os.path.join(out, name), "w") as f:
        for k, e in zip(samples, expected):
            f.write(" ".join(repr(float(x)) for x in k) + " " + repr(float(e)) + "\n")


r, c = axis(20), axis(15)
v2 = rng.uniform(-5.0, 5.0, (20, 15))
with open(os.path.join(out, "t2.xml"), "w") as f:
    f.write('<table name="t2">\n <independentVar lookup="row">r</independentVar>\n'
            ' <independentVar lookup="column">c</independentVar>\n <tableData>\n')
    f.write(rows_text(r, c, v2) + "\n </tableData>\n</table>\n")
write_cases("cases2.txt", (r, c), v2, 10000)

t, r3, c3 = axis(5), axis(12), axis(9)
v3 = rng.uniform(-5.0, 5.0, (5, 12, 9))
with open(os.path.join(out, "t3.xml"), "w") as f:
    f.write('<table name="t3">\n <independentVar lookup="row">r</independentVar>\n'
            ' <independentVar lookup="column">c</independentVar>\n'
            ' <independentVar lookup="table">t</independentVar>\n')
    for i, b in enumerate(t):
        f.write(' <tableData breakPoint="%r">\n' % float(b) + rows_text(r3, c3, v3[i]) + "\n </tableData>\n")
    f.write("</table>\n")
# SciPy's axes are (table, row, column); the cases list the keys as row, column, table.
samples = np.column_stack([keys(r3, 10000), keys(c3, 10000), keys(t, 10000)])
clamped = np.column_stack([np.clip(samples[:, 2], t[0], t[-1]), np.clip(samples[:, 0], r3[0], r3[-1]),
                           np.clip(samples[:, 1], c3[0], c3[-1])])
expected = RegularGridInterpolator((t, r3, c3), v3, method="linear")(clamped)
with open(os.path.join(out, "cases3.txt"), "w") as f:
    for k, e in zip(samples, expected):
        f.write(" ".join(repr(float(x)) for x in k) + " " + repr(float(e)) + "\n")
