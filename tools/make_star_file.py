#!/usr/bin/env python3
"""Writes the ephemeris star file (data/Astro/stars) from the bright-star table.

Input: a CSV file with the columns name, ra_deg_j2000, dec_deg_j2000, vmag (J2000
right ascension and declination in degrees, visual magnitude), such as the list made
from the Yale Bright Star Catalogue, 5th revised edition (public domain).
Output: one record per star, "name, right ascension, declination, magnitude", with the
angles in radians, behind a short comment header.

    tools/make_star_file.py bright-stars.csv data/Astro/stars
"""
import csv
import math
import sys


def main():
    source, target = sys.argv[1], sys.argv[2]
    rows = []
    with open(source, newline="") as f:
        for row in csv.DictReader(f):
            name = row["name"].replace(",", " ").strip()
            ra = math.radians(float(row["ra_deg_j2000"]))
            dec = math.radians(float(row["dec_deg_j2000"]))
            rows.append((name, ra, dec, float(row["vmag"])))
    with open(target, "w", newline="\n") as out:
        out.write("# Bright stars: name, right ascension, declination (J2000, radians), visual magnitude.\n")
        out.write("# From the Yale Bright Star Catalogue, 5th revised edition (public domain);\n")
        out.write("# written by tools/make_star_file.py.\n")
        for name, ra, dec, mag in rows:
            out.write(f"{name}, {ra:.9f}, {dec:.9f}, {mag:.2f}\n")
    print(f"{len(rows)} stars written to {target}")


if __name__ == "__main__":
    main()
