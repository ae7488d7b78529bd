#!/usr/bin/python3
"""Random stable lead-lag and second-order filters with their discrete coefficients from
scipy.signal.bilinear at fs = 1/T, normalised so that a0 = 1.

Each line: kind T c1 .. c6 b0 b1 b2 a1 a2 (unused entries 0)."""
import numpy as np
from scipy.signal import bilinear

rng = np.random.default_rng(7)
for _ in range(25):
    T = rng.choice([0.005, 0.01, 1.0 / 120.0, 0.02, 0.05])
    c1, c2 = rng.uniform(-3.0, 3.0, 2)
    c3, c4 = rng.uniform(0.1, 5.0, 2)
    b, a = bilinear([c1, c2], [c3, c4], fs=1.0 / T)
    b, a = b / a[0], a / a[0]
    print("lead_lag", repr(T), repr(c1), repr(c2), repr(c3), repr(c4), 0, 0, repr(b[0]), repr(b[1]), 0,
          repr(a[1]), 0)
for _ in range(25):
    T = rng.choice([0.005, 0.01, 1.0 / 120.0, 0.02])
    c1, c2, c3 = rng.uniform(-3.0, 3.0, 3)
    c4, c5, c6 = rng.uniform(0.1, 5.0, 3)
    b, a = bilinear([c1, c2, c3], [c4, c5, c6], fs=1.0 / T)
    b, a = b / a[0], a / a[0]
    print("second_order", repr(T), repr(c1), repr(c2), repr(c3), repr(c4), repr(c5), repr(c6), repr(b[0]),
          repr(b[1]), repr(b[2]), repr(a[1]), repr(a[2]))
