#!/usr/bin/env python3
"""Writes the panel GPS unit's approach file and the fixes it names:

    data/Navaids/rnav.dat      approach procedures in ARINC 424's 132-column layout
    data/Navaids/fix.dat.gz    their fixes, in the fix file layout of the navigation cache

For every airport of data/Airports/apt.dat.gz in the United States (idents "Kxxx", "PAxx",
"PHxx") with a hard runway (asphalt or concrete) of 3000 ft or more, every end of such a runway
named by its two-digit number (with L, C or R) gets an "RNAV (GPS) RWY nn" approach: the
initial approach fix 10 nm and the final approach fix 5 nm out on the extended centreline
(GeodSolve, direct problem, from the runway end against the runway's course), the runway end as missed
approach point, and the missed approach to a hold at the initial approach fix. The courses and
lengths of the runways come from GeodSolve -i between their two ends (geographiclib-tools).

The fixes get five-letter names of their own, made from the airport, the runway and the
fix's role and kept apart from every ident of the airport and navaid files. The area is "USA"
throughout, the only one the unit reads. The output is the same byte for byte on every run.

    tools/make_rnav_dat.py             write both files under data/
    tools/make_rnav_dat.py --check     exit 1 when a written file differs from a fresh run
    tools/make_rnav_dat.py --out DIR   write under DIR/Navaids
"""
import argparse
import gzip
import hashlib
import io
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.path.dirname(HERE), "data")
NM = 1852.0
FT = 0.3048
HARD_SURFACES = {1, 2}
MIN_LENGTH_FT = 3000.0
RUNWAY_IDENT = re.compile(r"^(0[1-9]|[12][0-9]|3[0-6])[LCR]?$")
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def is_us(ident):
    return len(ident) == 4 and (ident[0] == "K" or ident[:2] in ("PA", "PH")) and ident.isalnum()


def read_airports(path):
    """(ident, [(end1, lat1, lon1, end2, lat2, lon2, surface)]) of every airport, in file order."""
    airports, current = [], None
    with gzip.open(path, "rt", encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] in ("1", "16", "17") and len(words) >= 5:
                current = (words[4], [])
                airports.append(current)
            elif words[0] == "100" and current is not None and len(words) >= 20:
                current[1].append((words[8], float(words[9]), float(words[10]),
                                   words[17], float(words[18]), float(words[19]), int(words[2])))
    return airports


def known_idents():
    idents = set()
    with gzip.open(os.path.join(DATA, "Airports", "apt.dat.gz"), "rt", encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if words and words[0] in ("1", "16", "17") and len(words) >= 5:
                idents.add(words[4])
    with gzip.open(os.path.join(DATA, "Navaids", "nav.dat.gz"), "rt", encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if len(words) >= 8 and words[0].isdigit():
                idents.add(words[7])
    return idents


def geodsolve(args, lines):
    """Runs GeodSolve on the lines; one result line each."""
    out = subprocess.run(["GeodSolve"] + args + ["-p", "12"], input="\n".join(lines) + "\n",
                         capture_output=True, text=True, check=True).stdout.split("\n")
    return [o.split() for o in out[:len(lines)]]


def fix_name(seed, taken):
    """Five letters from the seed's digest, stepped until free."""
    digest = int(hashlib.sha1(seed.encode()).hexdigest(), 16)
    while True:
        name = ""
        n = digest
        for _ in range(5):
            name += LETTERS[n % 26]
            n //= 26
        if name not in taken:
            taken.add(name)
            return name
        digest += 1


def approaches(airports):
    """(airport, [(runway end, threshold lat, lon, course)]) for the airports that get approaches."""
    candidates = []
    inverse = []
    for ident, runways in airports:
        if not is_us(ident):
            continue
        for rw in runways:
            if rw[6] in HARD_SURFACES:
                candidates.append((ident, rw))
                inverse.append("%.9f %.9f %.9f %.9f" % (rw[1], rw[2], rw[4], rw[5]))
    results = geodsolve(["-i"], inverse)
    chosen = {}
    for (ident, rw), res in zip(candidates, results):
        azi1, azi2, s12 = float(res[0]), float(res[1]), float(res[2])
        if s12 / FT < MIN_LENGTH_FT:
            continue
        ends = chosen.setdefault(ident, [])
        # The course of the second end is the reverse of the final course of the first.
        for name, lat, lon, course in ((rw[0], rw[1], rw[2], azi1), (rw[3], rw[4], rw[5], azi2 + 180.0)):
            if RUNWAY_IDENT.match(name) and all(e[0] != name for e in ends):
                ends.append((name, lat, lon, course % 360.0))
    return [(ident, sorted(chosen[ident])) for ident in sorted(chosen) if chosen[ident]]


def dms(value, positive, negative, degree_digits):
    """Degrees, minutes, seconds and hundredths of a second after the hemisphere letter."""
    hemisphere = positive if value >= 0 else negative
    hundredths = int(round(abs(value) * 360000))
    degrees, rest = divmod(hundredths, 360000)
    minutes, rest = divmod(rest, 6000)
    return "%s%0*d%02d%04d" % (hemisphere, degree_digits, degrees, minutes, rest)


def record(fields, number):
    """A 132-character record from (first column, text) pairs."""
    line = [" "] * 132
    for column, text in fields:
        for i, ch in enumerate(text):
            line[column - 1 + i] = ch
    tail = "%05d2613" % (number % 100000)
    line[123:132] = list(tail)
    return "".join(line)


def build():
    airports = approaches(read_airports(os.path.join(DATA, "Airports", "apt.dat.gz")))
    taken = known_idents()
    direct, plans = [], []
    for ident, ends in airports:
        for name, lat, lon, course in ends:
            back = (course + 180.0) % 360.0
            iaf = fix_name(ident + "/" + name + "/IAF", taken)
            faf = fix_name(ident + "/" + name + "/FAF", taken)
            direct.append("%.9f %.9f %.9f %.3f" % (lat, lon, back, 10 * NM))
            direct.append("%.9f %.9f %.9f %.3f" % (lat, lon, back, 5 * NM))
            plans.append((ident, name, lat, lon, iaf, faf))
    points = geodsolve([], direct)

    rnav, fixes = [], []
    number = 1
    index = 0
    by_airport = {}
    for plan in plans:
        by_airport.setdefault(plan[0], []).append(plan)
    for ident, ends in airports:
        region = ident[:2] if ident[0] == "P" else "K1"
        rnav.append(record([(1, "SUSAP"), (7, ident.ljust(4)), (11, region), (13, "A"),
                            (33, dms(ends[0][1], "N", "S", 2)), (42, dms(ends[0][2], "E", "W", 3))], number))
        number += 1
        for _, name, lat, lon, iaf, faf in by_airport[ident]:
            iaf_pos, faf_pos = points[index], points[index + 1]
            index += 2
            for fix, pos in ((iaf, iaf_pos), (faf, faf_pos)):
                fixes.append("%.9f %.9f %s" % (float(pos[0]), float(pos[1]), fix))
            approach = ("R" + name).ljust(6)
            legs = ((10, iaf, "E  A", "IF", "PC"), (20, faf, "E  F", "TF", "PC"),
                    (30, "RW" + name, "G  M", "TF", "PG"), (40, iaf, "E  H", "HM", "PC"))
            for seq, fix, description, terminator, section in legs:
                rnav.append(record([(1, "SUSAP"), (7, ident.ljust(4)), (11, region), (13, "F"), (14, approach),
                                    (20, "R"), (27, "%03d" % seq), (30, fix.ljust(5)), (35, region),
                                    (37, section), (39, "0"), (40, description), (48, terminator)], number))
                number += 1
    rnav_text = "\n".join(rnav) + "\n"
    fix_text = ("I\n1101 Version - the panel GPS unit's approach fixes, made by tools/make_rnav_dat.py\n\n"
                + "\n".join(fixes) + "\n99\n")
    return rnav_text, fix_text


def gzipped(text):
    buffer = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=buffer, compresslevel=9, mtime=0) as f:
        f.write(text.encode("utf-8"))
    return buffer.getvalue()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--out", default=DATA)
    args = parser.parse_args()
    rnav_text, fix_text = build()
    files = {os.path.join(args.out, "Navaids", "rnav.dat"): rnav_text.encode("utf-8"),
             os.path.join(args.out, "Navaids", "fix.dat.gz"): gzipped(fix_text)}
    stale = []
    for path, data in sorted(files.items()):
        if args.check:
            try:
                with open(path, "rb") as f:
                    current = f.read()
            except OSError:
                current = None
            if current != data:
                stale.append(path)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    for path in stale:
        print("make_rnav_dat.py: %s is not current; run tools/make_rnav_dat.py" % path, file=sys.stderr)
    if not args.check:
        airports = sum(1 for line in rnav_text.split("\n") if line[12:13] == "A")
        fixes = len(fix_text.split("\n")) - 5
        print("%d airports, %d approaches, %d fixes" % (airports, fixes // 2, fixes))
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
