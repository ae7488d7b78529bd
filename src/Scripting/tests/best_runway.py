#!/usr/bin/env python3
"""The best runway for a position, by its own reading of the rule: the runway whose heading
differs least from the course from the position to the runway's far end (the first such
runway when two differ equally). Courses from GeographicLib's GeodSolve -i.

Usage: best_runway.py LAT,LON [LAT,LON ...] -- IDENT:HEADING:ENDLAT:ENDLON [...]
Prints one runway ident per position.
"""
import subprocess
import sys


def course(lat1, lon1, lat2, lon2):
    out = subprocess.run(["GeodSolve", "-i", "-p", "9"], input=f"{lat1} {lon1} {lat2} {lon2}\n",
                         capture_output=True, text=True, check=True).stdout.split()
    return float(out[0]) % 360.0


def main(argv):
    split = argv.index("--")
    positions = [tuple(float(x) for x in p.split(",")) for p in argv[:split]]
    runways = []
    for r in argv[split + 1:]:
        ident, heading, lat, lon = r.split(":")
        runways.append((ident, float(heading), float(lat), float(lon)))
    for lat, lon in positions:
        best, best_deviation = "", 180.0
        for ident, heading, end_lat, end_lon in runways:
            deviation = abs((course(lat, lon, end_lat, end_lon) - heading + 180.0) % 360.0 - 180.0)
            if deviation < best_deviation:
                best, best_deviation = ident, deviation
        print(best)


if __name__ == "__main__":
    main(sys.argv[1:])
