#!/usr/bin/python3
# The tile bucket formulas vectorised with numpy over random positions: prints the seconds
# per bucket of the index alone ("index <s>") and the seconds for all the buckets of a
# 10 x 10 degree box ("box <s>"), each the best of a few runs. The scenery benchmark reads these lines as its
# numpy reference.
import sys
import time

import numpy as np

N = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000
BOUNDS = np.array([89, 86, 83, 76, 62, 22, -22, -62, -76, -83, -86, -89], dtype=np.float64)
SPANS = np.array([12, 4, 2, 1, 0.5, 0.25, 0.125, 0.25, 0.5, 1, 2, 4, 12], dtype=np.float64)


def span(lat):
    # Bands tested from the north pole down, each lower bound inclusive.
    return SPANS[np.searchsorted(-BOUNDS, -lat, side="right")]


def index(lon, lat):
    s = span(lat)
    cell_lon = np.floor(lon + 1e-7)
    narrow = s <= 1
    x = np.where(narrow, np.floor((lon - cell_lon) / s + 1e-7), 0)
    cell_lon = np.where(narrow, cell_lon, np.trunc(np.floor(cell_lon / s) * s))
    cell_lat = np.floor(lat + 1e-7)
    y = np.floor((lat - cell_lat) * 8 + 1e-7)
    return ((cell_lon + 180) * 16384 + (cell_lat + 90) * 64 + y * 8 + x).astype(np.int32)


def best(fn, runs=3):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


rng = np.random.default_rng(58)
lon = rng.uniform(-180, 180, N)
lat = rng.uniform(-90, 90, N)
print("index", best(lambda: index(lon, lat)) / N, flush=True)

rows = np.arange(40, 50 + 0.125, 0.125)
row_lats = []
row_lons = []
for r in rows:
    step = span(np.array([r]))[0]
    lons = np.arange(5, 15 + 1e-12, step)
    row_lons.append(lons)
    row_lats.append(np.full(lons.shape, r))
box_lon = np.concatenate(row_lons)
box_lat = np.concatenate(row_lats)
print("box", best(lambda: index(box_lon, box_lat), runs=20), flush=True)
