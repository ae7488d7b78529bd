#!/usr/bin/env python3
"""The shipped airport data around a point, and what the ATC dialogs must show there.

    staged_frequencies.py DATA_DIR SOURCES_DIR OUT_FILE LAT LON ICAO

Writes OUT_FILE, an airport file of every airport of DATA_DIR/Airports/apt.dat.gz whose
runway ends lie within about 80 nm of LAT, LON (a latitude and longitude box: the reader's
spatial search is then the same as over the whole file within 50 nm), and prints:

- "station CODE KHZ" for each row of SOURCES_DIR/airport-frequencies.csv.gz of ICAO that the
  converter keeps (a station kind and a frequency from 0.1 to 1000 MHz), with the airport
  file's 1050-series row code;
- "near IDENT METRES" for the six airports with a radio frequency nearest LAT, LON within
  50 nm, nearest first, by GeographicLib's GeodSolve -i from the point to each airport's
  reference point (the mean of its runway ends as unit vectors, as the airport reader puts
  it).
"""
import csv
import gzip
import math
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tools"))
import make_nav_data  # noqa: E402  (the converter's own station kinds)

RANGE_M = 50 * 1852.0
BOX_LAT, BOX_LON = 1.4, 2.2


def airports(path):
    """(ident, header line, body lines, [(lat, lon) of ends], has radio rows) per airport."""
    out, current = [], None
    with gzip.open(path, "rt", encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if not fields:
                continue
            code = fields[0]
            if code in ("1", "16", "17"):
                current = [fields[4], line, [], [], False]
                out.append(current)
                continue
            if current is None or code == "99":
                continue
            current[2].append(line)
            if code == "100":
                current[3] += [(float(fields[9]), float(fields[10])), (float(fields[18]), float(fields[19]))]
            elif code == "101":
                current[3] += [(float(fields[4]), float(fields[5])), (float(fields[7]), float(fields[8]))]
            elif code == "102":
                current[3].append((float(fields[2]), float(fields[3])))
            elif code.isdigit() and 1050 <= int(code) <= 1056:
                current[4] = True
    return out


def reference(ends):
    x = sum(math.cos(math.radians(a)) * math.cos(math.radians(o)) for a, o in ends)
    y = sum(math.cos(math.radians(a)) * math.sin(math.radians(o)) for a, o in ends)
    z = sum(math.sin(math.radians(a)) for a, _ in ends)
    return math.degrees(math.atan2(z, math.hypot(x, y))), math.degrees(math.atan2(y, x))


def main():
    data, sources, out_file, lat, lon, icao = sys.argv[1:7]
    lat, lon = float(lat), float(lon)
    staged = [a for a in airports(os.path.join(data, "Airports", "apt.dat.gz"))
              if a[3] and all(abs(p[0] - lat) < BOX_LAT and abs(p[1] - lon) < BOX_LON for p in a[3])]
    with open(out_file, "w", encoding="utf-8") as f:
        f.write("I\n1000 Version - the shipped airports around one point\n")
        for a in staged:
            f.write("\n" + a[1] + "".join(a[2]))
        f.write("99\n")

    with gzip.open(os.path.join(sources, "airport-frequencies.csv.gz"), "rt", encoding="utf-8", newline="") as f:
        for row in csv.DictReader(f):
            if row["airport_ident"].strip() != icao:
                continue
            code = make_nav_data.COMM_CODES.get(row["type"].strip().upper())
            mhz = make_nav_data.number(row["frequency_mhz"])
            if code is not None and mhz is not None and 0.1 <= mhz <= 1000:
                print(f"station {code} {int(round(mhz * 1000))}")

    radio = [(a[0], reference(a[3])) for a in staged if a[4]]
    text = "".join(f"{lat} {lon} {p[0]!r} {p[1]!r}\n" for _, p in radio)
    solved = subprocess.run(["GeodSolve", "-i", "-p", "6"], input=text, check=True, capture_output=True, text=True)
    metres = [float(line.split()[2]) for line in solved.stdout.splitlines()]
    ranked = sorted((m, ident) for (ident, _), m in zip(radio, metres) if m <= RANGE_M)
    for m, ident in ranked[:6]:
        print(f"near {ident} {m:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
