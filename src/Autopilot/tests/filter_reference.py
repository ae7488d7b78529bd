#!/usr/bin/env python3
"""Reference outputs of the autopilot's linear filters, from scipy.signal.lfilter with the
difference equations written as transfer-function coefficients (alpha = 1 / (T/dt + 1)):

    exponential         b = [alpha g],                 a = [1, alpha - 1]
    double-exponential  b = [alpha^2 g],               a = [1, -2 (1 - alpha), (1 - alpha)^2]
    high-pass           b = (1 - alpha) g [1, -1],     a = [1, alpha - 1]
    lead-lag            b = g (1 - ab) [1 / (1 - aa), -1],   a = [1, ab - 1]

Each case starts from rest. Prints per case a line
    case TYPE dt g T1 T2 count
followed by `count` lines "x y", in Python's round-trip form. Run: python3 filter_reference.py
"""

import random

from scipy.signal import lfilter

CASES = [
    # type, dt, gain, filter time (filter-time-a for lead-lag), filter-time-b
    ("exponential", 0.01, 1.0, 1.0, 0.0),
    ("exponential", 0.02, -2.5, 0.3, 0.0),
    ("double-exponential", 0.01, 1.5, 0.5, 0.0),
    ("high-pass", 0.01, 0.8, 2.0, 0.0),
    ("lead-lag", 0.01, 1.2, 0.4, 1.5),
]
SAMPLES = 200


def alpha(t, dt):
    return 1.0 / (t / dt + 1.0) if t > 0 else 1.0


def coefficients(kind, dt, g, t1, t2):
    a1 = alpha(t1, dt)
    if kind == "exponential":
        return [a1 * g], [1.0, a1 - 1.0]
    if kind == "double-exponential":
        return [a1 * a1 * g], [1.0, -2.0 * (1.0 - a1), (1.0 - a1) ** 2]
    if kind == "high-pass":
        return [(1.0 - a1) * g, -(1.0 - a1) * g], [1.0, a1 - 1.0]
    ab = alpha(t2, dt)
    return [g * (1.0 - ab) / (1.0 - a1), -g * (1.0 - ab)], [1.0, ab - 1.0]


def main():
    rng = random.Random(20261228)
    for kind, dt, g, t1, t2 in CASES:
        x = [rng.uniform(-1.0, 1.0) for _ in range(SAMPLES)]
        b, a = coefficients(kind, dt, g, t1, t2)
        y = lfilter(b, a, x)
        print("case", kind, repr(dt), repr(g), repr(t1), repr(t2), SAMPLES)
        for xi, yi in zip(x, y):
            print(repr(xi), repr(float(yi)))


if __name__ == "__main__":
    main()
