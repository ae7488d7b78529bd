#!/usr/bin/env python3
"""The mode 3 and mode 4 limits of aircraft type 0, worked from the envelope formulas, for
the cases of mode3_4_test.cpp: the allowed altitude loss and the bias of a loss, the mode 4
clearances and the bias of a radio altitude below a limit.

Run: python3 mode3_4_limits.py
"""


def max_alt_loss(agl, override=False):
    e = 5 if agl > 700 else 0
    return (0.184 * agl + 9 + e) if override else (0.092 * agl + 5.4 + e)


def mode3_bias(start, loss, agl):
    if not agl > 30:
        return start
    b = max(0.0, start)
    while loss > max_alt_loss(agl) + agl * b and b < 1:
        b += 0.2
    return b


def up_clearance(v):
    """envelope_up of type 0: 178, 200, 500, 11.36 V - 1523, 750."""
    if v >= 200:
        return 750
    if v >= 178:
        return 11.36 * v - 1523
    return 500


def down_clearance(v):
    """envelope_down of type 0: 150, 200, 170, 11.6 V - 1570, 750."""
    if v >= 200:
        return 750
    if v >= 150:
        return 11.6 * v - 1570
    return 170


def mode4_bias(start, limit, agl):
    if not agl > 30:
        return start
    b = max(0.0, start)
    while agl < limit - b * limit and b < 1:
        b += 0.2
    return b


def main():
    print("mode 3 allowed loss at 500 ft: %.1f ft" % max_alt_loss(500))
    print("mode 3 allowed loss at 800 ft: %.1f ft" % max_alt_loss(800))
    print("mode 3 bias, 60 ft lost at 500 ft: %.1f" % mode3_bias(0.2, 60, 500))
    print("mode 3 bias, 160 ft lost at 500 ft: %.1f" % mode3_bias(0.2, 160, 500))
    print("mode 3 bias, 80 ft lost at 800 ft: %s (no alert below %.1f)" % ("-", max_alt_loss(800)))
    print("mode 4 clearance up at 150 kt: %.1f ft" % up_clearance(150))
    print("mode 4 clearance up at 190 kt: %.1f ft" % up_clearance(190))
    print("mode 4 clearance down at 140 kt: %.1f ft" % down_clearance(140))
    print("mode 4 clearance up at 250 kt (4C): %.1f ft" % up_clearance(250))
    print("mode 4 bias, 350 ft below 500: %.1f" % mode4_bias(0.2, 500, 350))
    print("mode 4 bias, 400 ft below 500: %.1f" % mode4_bias(0.2, 500, 400))
    print("mode 4 bias, 290 ft below 500: %.1f" % mode4_bias(0.4, 500, 290))


if __name__ == "__main__":
    main()
