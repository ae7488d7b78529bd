#!/usr/bin/env python3
"""Makes the navigation radios' reception range tables data/Navaids/range.term, range.low and
range.high: the height of the aircraft above the station (ft) against the range (nm).

Source: the standard service volumes of the FAA's Aeronautical Information Manual, 1-1-8
("NAVAID Service Volumes"): a terminal VOR serves 25 nm from 1000 to 12000 ft above the
station; a low-altitude VOR 40 nm up to 18000 ft; a high-altitude VOR 40 nm up to 14500 ft,
100 nm up to 18000 ft, 130 nm up to 45000 ft and 100 nm up to 60000 ft. Below 1000 ft the
range is the radio horizon where that is shorter: the line of sight between the station's
antenna, STATION_ANTENNA_FT above the station, and the aircraft's, 1.23 x (sqrt(h) +
sqrt(STATION_ANTENNA_FT)) nm for an aircraft h ft above the station. A receiver level with the
station (an aircraft on the runway beside it) still sees the antenna over the horizon for
about 4.8 nm. Above the top of a volume the last range holds (the tables hold their end values).

Run: python3 tools/make_range_tables.py [--check] [FOLDER]   (FOLDER: data/Navaids)
With --check nothing is written; the exit status says whether the files are current.
"""
import math
import os
import sys

# A VOR's antenna stands on its counterpoise, about 15 ft above the ground.
STATION_ANTENNA_FT = 15

HORIZON_HEIGHTS = [0, 25, 50, 100, 150, 200, 300, 400, 500, 600, 700, 800, 900, 999]

# (top of a layer in ft, range in nm within it), lowest first
VOLUMES = {
    "term": [(12000, 25)],
    "low": [(18000, 40)],
    "high": [(14500, 40), (18000, 100), (45000, 130), (60000, 100)],
}


def horizon(h):
    return 1.23 * (math.sqrt(h) + math.sqrt(STATION_ANTENNA_FT))


def table(layers):
    rows = []
    first = layers[0][1]
    for h in HORIZON_HEIGHTS:
        rows.append((h, min(horizon(h), first)))
    bottom = 1000
    for top, nm in layers:
        rows.append((bottom, nm))
        rows.append((top, nm))
        bottom = top + 1
    return rows


def text(kind, layers):
    lines = ["# Reception range of a %s VOR: height above the station (ft), range (nm)." % kind,
             "# Made by tools/make_range_tables.py from the service volumes of the AIM, 1-1-8."]
    for h, nm in table(layers):
        lines.append("%g %.2f" % (h, nm))
    return "\n".join(lines) + "\n"


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    folder = args[0] if args else os.path.join(os.path.dirname(__file__), "..", "data", "Navaids")
    stale = []
    for kind, layers in VOLUMES.items():
        path = os.path.join(folder, "range." + kind)
        wanted = text(kind, layers)
        try:
            with open(path, encoding="ascii") as f:
                current = f.read()
        except OSError:
            current = None
        if current == wanted:
            continue
        stale.append(path)
        if not check:
            with open(path + ".tmp", "w", encoding="ascii") as f:
                f.write(wanted)
            os.replace(path + ".tmp", path)
    if check and stale:
        print("out of date: " + ", ".join(stale) + " (run tools/make_range_tables.py)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
