#!/usr/bin/env python3
"""Writes the element matrix reference cases with python3-cairo.

  /usr/bin/python3 make_matrix_cases.py > data/matrix_cases.txt

Each line is a stack of transforms in list order, then "=" and cairo's matrix
(xx yx xy yy x0 y0) of the stack composed with Matrix.multiply, the first transform
acting on a point first. Translations and the x scale are rounded to single precision
first, as the element reads them.
"""
import math
import random
import struct

import cairo


def f32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


rng = random.Random(20261230)
for _ in range(200):
    m = cairo.Matrix()
    ops = []
    for _ in range(rng.randint(1, 5)):
        kind = rng.choice("trsm")
        if kind == "t":
            x, y = f32(rng.uniform(-500, 500)), f32(rng.uniform(-500, 500))
            ops.append(f"t {x!r} {y!r}")
            step = cairo.Matrix(1, 0, 0, 1, x, y)
        elif kind == "r":
            a = rng.uniform(-2 * math.pi, 2 * math.pi)
            ops.append(f"r {a!r}")
            step = cairo.Matrix(math.cos(a), math.sin(a), -math.sin(a), math.cos(a), 0, 0)
        elif kind == "s":
            sx, sy = f32(rng.uniform(-4, 4)), rng.uniform(-4, 4)
            ops.append(f"s {sx!r} {sy!r}")
            step = cairo.Matrix(sx, 0, 0, sy, 0, 0)
        else:
            c = [rng.uniform(-3, 3) for _ in range(6)]
            ops.append("m " + " ".join(repr(v) for v in c))
            step = cairo.Matrix(*c)
        m = m.multiply(step)
    print(" ; ".join(ops) + " = " + " ".join(repr(v) for v in m))
