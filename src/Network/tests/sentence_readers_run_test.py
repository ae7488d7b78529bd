#!/usr/bin/env python3
"""Outside readers take what the GPS-sentence and flight-log channels write.

The sentence probe runs one channel of the channel manager on a driven clock at 48.1173 N
11.516667 E, 545.4 m, 22.4 kt on course 84.4 with 3.1 degrees west variation, on 20 December
2026 at 12:34:56 UTC. python3-nmea2 must accept every NMEA line with its checksum and give
the position back; gpsbabel must read the NMEA file and the IGC log back as the same track points.
"""
import csv
import os
import subprocess
import sys
import tempfile
import math

import pynmea2

probe = sys.argv[1]
FT = 0.3048
KT_FPS = FT * 0.0005399568034557235 * 3600.0
DEC_20_2026_123456 = 1797770096
DEC_20_2026_110135 = 1797764495


def run(folder, channel, time, lat, lon, metres, knots=0.0, course=0.0, updates=3):
    fps = knots / KT_FPS
    args = [probe, channel, "--time", str(time), "--updates", str(updates),
            "--set", "/position/latitude-deg=%r" % lat,
            "--set", "/position/longitude-deg=%r" % lon,
            "--set", "/position/altitude-ft=%r" % (metres / FT),
            "--set", "/velocities/speed-north-fps=%r" % (fps * math.cos(math.radians(course))),
            "--set", "/velocities/speed-east-fps=%r" % (fps * math.sin(math.radians(course))),
            "--set", "/environment/magnetic-variation-deg=-3.1"]
    subprocess.run(args, cwd=folder, check=True, timeout=60)


def gpsbabel(folder, kind, name):
    out = os.path.join(folder, name + ".csv")
    subprocess.run(["gpsbabel", "-t", "-i", kind, "-f", os.path.join(folder, name), "-o", "unicsv", "-F", out],
                   check=True, timeout=60)
    with open(out, newline="") as f:
        return list(csv.DictReader(f))


def near(a, b, tolerance):
    assert abs(float(a) - b) <= tolerance, (a, b)


def main():
    with tempfile.TemporaryDirectory() as folder:
        run(folder, "nmea,file,out,1,o.nmea", DEC_20_2026_123456, 48.1173, 11.516667, 545.4, 22.4, 84.4)
        with open(os.path.join(folder, "o.nmea"), newline="") as f:
            text = f.read()
        lines = text.split("\n")
        assert lines[-1] == "" and len(lines) == 10, lines
        assert lines[0].endswith(",A*07") and lines[1].endswith("*76") and lines[2].endswith("*38"), lines[:3]
        for line in lines[:-1]:
            msg = pynmea2.parse(line, check=True)
            if msg.sentence_type in ("RMC", "GGA"):
                near(msg.latitude, 48.1173, 1e-6)
                near(msg.longitude, 11.516667, 1e-6)
        rows = gpsbabel(folder, "nmea", "o.nmea")
        assert rows, "gpsbabel read no fix"
        for row in rows:
            near(row["Latitude"], 48.1173, 1e-6)
            near(row["Longitude"], 11.516667, 1e-6)

        run(folder, "garmin,file,out,1,g.nmea", DEC_20_2026_123456, 48.1173, 11.516667, 545.4, 22.4, 84.4, 1)
        with open(os.path.join(folder, "g.nmea"), newline="") as f:
            lines = f.read().split("\r\n")
        assert lines[0].startswith("$GPRMC,") and lines[1] == "$PGRMZ,545.4,M,3*2E" and lines[2] == "", lines
        grmz = pynmea2.parse(lines[1], check=True)
        assert (type(grmz).__name__, float(grmz.altitude), grmz.altitude_unit) == ("GRMZ", 545.4, "M"), grmz

        run(folder, "igc,file,out,1,flight.igc", DEC_20_2026_110135, 52 + 6.343 / 60, -6.198 / 60, 587.5)
        with open(os.path.join(folder, "flight.igc"), newline="") as f:
            records = f.read().split("\r\n")
        assert records[0].startswith("A") and "HFDTE201226" in records, records
        fixes = [r for r in records if r.startswith("B")]
        assert fixes and all(r == "B1101355206343N00006198WA0058700587" for r in fixes), fixes
        rows = gpsbabel(folder, "igc", "flight.igc")
        assert rows, "gpsbabel read no fix from the log"
        for row in rows:
            near(row["Latitude"], 52 + 6.343 / 60, 1e-5)
            near(row["Longitude"], -6.198 / 60, 1e-5)
    print("ok")


main()
