#!/usr/bin/env python3
"""The mode 1 limits of aircraft type 0, worked from the envelope lines, for the cases of
modes_1_2_test.cpp: for each radio altitude (ft) and vertical speed (ft/min) the sink-rate
limit, the pull-up limit of the segment the height falls in, and whether each alert sounds
(strict comparisons; no bias).

Run: python3 mode1_limits.py
"""
MIN_AGL = 50
PULL_UP_MAX_AGL1, PULL_UP_MAX_AGL2 = 346, 1958
SINK_RATE_MAX_AGL = 2450


def sink_rate_limit(fpm):
    return -572 - 0.6035 * fpm


def pull_up_limit(agl, fpm):
    if agl < PULL_UP_MAX_AGL1:
        return -1625.47 - 1.1167 * fpm
    if agl < PULL_UP_MAX_AGL2:
        return -0.1958 * fpm
    return None


CASES = [(300, -3000), (1000, -2000), (500, -2000), (50, -9000), (2450, -9000), (1238, -3000),
         (1239, -3000), (345, -1750), (345, -1800), (400, -2100)]


def main():
    print("%6s %7s %10s %10s %5s %5s" % ("agl", "fpm", "sink rate", "pull up", "sink", "pull"))
    for agl, fpm in CASES:
        sink = sink_rate_limit(fpm)
        pull = pull_up_limit(agl, fpm)
        sinks = MIN_AGL < agl < SINK_RATE_MAX_AGL and agl < sink
        pulls = agl > MIN_AGL and pull is not None and agl < pull
        print("%6d %7d %10.2f %10s %5s %5s" % (agl, fpm, sink, "-" if pull is None else "%.2f" % pull, sinks, pulls))


if __name__ == "__main__":
    main()
