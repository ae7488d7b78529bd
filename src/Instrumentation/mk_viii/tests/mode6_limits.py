#!/usr/bin/env python3
"""The mode 6 bank-angle levels of aircraft types 0 to 4, worked from the envelope lines,
for the cases of mode6_test.cpp: the lower line's height at a roll, and the level (0 to 3)
of each height and roll, with the autopilot engaged or not.

Run: python3 mode6_limits.py
"""


def line(roll):
    return 5.7142857 * roll - 75.714286


def is_bank_angle(h, roll, autopilot):
    top, limit = (156, 33) if autopilot else (210, 50)
    if h is None or h > top:
        return roll > limit
    return 10 < h < line(roll)


def level(h, roll, autopilot=False):
    r = abs(roll)
    if is_bank_angle(h, 0.6 * r, autopilot):
        return 3
    if is_bank_angle(h, 0.8 * r, autopilot):
        return 2
    if is_bank_angle(h, r, autopilot):
        return 1
    return 0


CASES = [(100, 30, False), (90, 30, False), (300, 50, False), (300, 51, False), (300, 62.5, False),
         (300, 62.6, False), (300, 83.3, False), (300, 83.4, False), (None, 51, False), (200, 34, True),
         (200, 34, False), (150, 40, False)]


def main():
    print("line at 30 deg: %.2f ft" % line(30))
    print("level 2 above %.2f deg, level 3 above %.2f deg (autopilot off, high)" % (50 / 0.8, 50 / 0.6))
    for h, roll, ap in CASES:
        print("%5s ft %5.1f deg autopilot %-5s level %d" % (h, roll, ap, level(h, roll, ap)))


if __name__ == "__main__":
    main()
