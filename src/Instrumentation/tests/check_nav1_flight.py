#!/usr/bin/env python3
"""Checks a flight log of the petrel flown on "nav1-hold" toward a VOR (the instruments' flight
log, data/flight-log-instruments.xml): once the needle has come within 1 degree it stays
within 2, outside the station's cone (1 nm); the TO flag shows until the station and the FROM
flag after it, turning over within a mile of the station; comm 1 received its ATIS.

Run: check_nav1_flight.py av_log.csv AIRPORT
"""
import csv
import sys

NAV = "/instrumentation/nav[0]/"
CONE_M = 1852.0


def main(path, airport):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    if not rows:
        print("empty flight log")
        return 1
    established = None
    worst = 0.0
    flip = None
    for i, r in enumerate(rows):
        if not r[NAV + "heading-needle-deflection"]:
            continue  # the first rows, before the radio's first update
        cdi = float(r[NAV + "heading-needle-deflection"])
        distance = float(r[NAV + "nav-distance"])
        if established is None:
            if abs(cdi) < 1 and r[NAV + "in-range"] == "true":
                established = i
            continue
        if distance > CONE_M:
            worst = max(worst, abs(cdi))
        if flip is None and r[NAV + "from-flag"] == "true":
            flip = i
            if rows[i - 1][NAV + "to-flag"] != "true":
                print("the flag did not turn from TO to FROM at row %d" % i)
                return 1
    if established is None:
        print("the needle never came within 1 degree")
        return 1
    print("needle within 1 degree at %s s; worst %.3f degrees after, outside the cone" % (rows[established]["Time"], worst))
    if worst >= 2:
        return 1
    if flip is None:
        print("the FROM flag never showed: the station was not reached")
        return 1
    flipDistance = float(rows[flip][NAV + "nav-distance"])
    print("TO turned FROM at %s s, %.0f m from the station" % (rows[flip]["Time"], flipDistance))
    if flipDistance > CONE_M:
        return 1
    heard = {r["/instrumentation/comm[0]/airport-id"] + " " + r["/instrumentation/comm[0]/station-type"] for r in rows}
    print("comm 1 received: %s" % ", ".join(sorted(h for h in heard if h.strip())))
    if airport + " atis" not in heard:
        return 1
    print("nav1 flight passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]) if len(sys.argv) == 3 else 2)
