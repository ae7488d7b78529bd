#!/usr/bin/env python3
"""The mode 5 envelopes worked from their formulas, for the cases of mode5_test.cpp: for each
radio altitude (ft), deviation (dots below the beam) and barometric rate (ft/min, None when
not valid), whether the hard and the soft envelope hold, with the soft bias search.

Run: python3 mode5_limits.py
"""


def is_hard(h, d):
    return 30 < h < 300 and d > 2 and (h >= 150 or h > 293 - 71.43 * d)


def is_soft(h, d, rate, b=0.0):
    x = 1.3 * b
    if not (h > 30 and d > x + 1.3):
        return False
    if h < 150:
        return h > 243 - (d - x) * 71.43
    upper = 1000 if rate is None else 500 if rate >= 0 else 1000 if rate < -500 else 500 - rate
    return h < upper


def soft_bias(h, d, rate, start):
    b = max(0.0, start)
    while is_soft(h, d, rate, b) and b < 1:
        b += 0.2
    return b


CASES = [(200, 2.5, -700), (100, 2.5, -700), (115, 2.5, -700), (200, 2.0, -700), (400, 2.0, -700),
         (600, 2.0, 0), (450, 2.0, 0), (600, 2.0, None), (30, 3.0, -700), (400, 1.5, -700), (400, 1.9, -700),
         (400, 2.7, -700), (400, 1.6, -700)]


def main():
    print("hard at 100 ft needs more than %.4f ft" % (293 - 71.43 * 2.5))
    print("%5s %5s %6s %5s %5s %5s" % ("agl", "dots", "rate", "hard", "soft", "bias"))
    for h, d, r in CASES:
        s = is_soft(h, d, r)
        print("%5d %5.2f %6s %5s %5s %5s" % (h, d, r, is_hard(h, d), s, "%.1f" % soft_bias(h, d, r, 0.2) if s else "-"))


if __name__ == "__main__":
    main()
