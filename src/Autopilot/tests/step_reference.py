#!/usr/bin/env python3
"""The unit-step response of (s + 2) / (s^2 + 1.5 s + 2), from scipy.signal.step at
t = 0.01, 0.02, ... 20.00 (computed from t = 0): the closed loop of a PI controller (Kp 2, Ti 0.5) around a
first-order plant of time constant 2 s. Prints "t y" per line. Run: python3 step_reference.py
"""

import numpy
from scipy.signal import step


def main():
    # The response starts at t = 0; the samples after each 0.01 s frame are printed.
    t = numpy.arange(0, 2001) * 0.01
    _, y = step(([1.0, 2.0], [1.0, 1.5, 2.0]), T=t)
    for ti, yi in zip(t[1:], y[1:]):
        print(repr(round(float(ti), 2)), repr(float(yi)))


if __name__ == "__main__":
    main()
