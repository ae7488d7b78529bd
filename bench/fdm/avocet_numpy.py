#!/usr/bin/python3
# The references of the AVOCET table benchmark, vectorised: numpy.interp over a 99-point
# table, and SciPy's RegularGridInterpolator (linear) over a 20 x 20 grid and a
# 10 x 20 x 20 grid, each at 10^6 random points inside the tables. Prints the best of a few
# runs, in seconds for the 10^6 lookups: "interp1d <s>", "grid2d <s>", "grid3d <s>".
import time

import numpy as np
from scipy.interpolate import RegularGridInterpolator

N = 1_000_000
rng = np.random.default_rng(7)


def best(fn, runs=3):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


x = np.cumsum(rng.uniform(0.1, 1.0, 99))
y = rng.uniform(-1, 1, 99)
q = rng.uniform(x[0], x[-1], N)
print("interp1d", best(lambda: np.interp(q, x, y)), flush=True)

a, b, c = (np.cumsum(rng.uniform(0.1, 1.0, n)) for n in (10, 20, 20))
g2 = RegularGridInterpolator((b, c), rng.uniform(-1, 1, (20, 20)), method="linear")
p2 = np.column_stack([rng.uniform(t[0], t[-1], N) for t in (b, c)])
print("grid2d", best(lambda: g2(p2)), flush=True)

g3 = RegularGridInterpolator((a, b, c), rng.uniform(-1, 1, (10, 20, 20)), method="linear")
p3 = np.column_stack([rng.uniform(t[0], t[-1], N) for t in (a, b, c)])
print("grid3d", best(lambda: g3(p3)), flush=True)
