#!/usr/bin/env python3
"""Converts the OurAirports open data (public domain) into the simulator's airport and navaid
files:

    data/Airports/apt.dat.gz   airports: land and water runways, helipads, radio frequencies
    data/Airports/metar.dat.gz the airports that give weather reports
    data/Navaids/nav.dat.gz    NDBs, VORs (slaved variation), DMEs (VOR-DME, VORTAC, TACAN,
                               NDB-DME and stand-alone)

Sources: tools/sources/ourairports/{runways,airport-frequencies,navaids}.csv.gz (the files as
published, gzip-compressed). Standard library only; the output is the same byte for byte on
every run (gzip without a time stamp or a file name), so a test can check it is current.

    tools/make_nav_data.py                 write both files under data/
    tools/make_nav_data.py --check         exit 1 when a written file differs from a fresh run
    tools/make_nav_data.py --out DIR       write under DIR (DIR/Airports, DIR/Navaids)

What the sources lack is not invented: airports have no names or types here (the name is the
ident, the type comes from the runways: land runway = airport, only water = seaplane base,
only helipads = heliport), there is no tower position, no ILS, marker, fix or airway. A runway
is written only when both of its ends have a position (a helipad: its one position); closed
runways are left out. The end elevations give the airport's elevation (their mean); without
any, the public elevation grids of matplotlib's sample data (python-matplotlib-data, the ones
the terrain is made from) give it where they cover the airport, else it lies at 0 ft. The
weather-report stations are the airports with an ATIS, AWOS, ASOS or AWIS frequency whose
ident has the four-character form of a location indicator. What was left out is counted on
standard output.
"""
import ast
import array
import argparse
import collections
import csv
import gzip
import io
import os
import struct
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = os.path.join(HERE, "sources", "ourairports")
DATA = os.path.join(os.path.dirname(HERE), "data")
FT = 0.3048
GRIDS = "/usr/share/matplotlib/mpl-data/sample_data"
# Frequency kinds that broadcast the airport's weather.
WEATHER_KINDS = {"ATIS", "AWOS", "ASOS", "AWIS"}

# Surface codes of the airport file: 1 asphalt, 2 concrete, 3 grass, 4 dirt, 5 gravel,
# 12 dry lakebed, 13 water, 14 snow or ice. The sources write surfaces freely ("ASPH-G",
# "TURF/DIRT", "CONC"); the keyword that comes first in the text decides.
SURFACE_KEYWORDS = (
    ("ASP", 1), ("BIT", 1), ("TAR", 1), ("PAV", 1), ("MAC", 1), ("SEAL", 1),
    ("CON", 2), ("PEM", 2), ("CEM", 2),
    ("TURF", 3), ("GRS", 3), ("GRASS", 3), ("GRE", 3), ("SOD", 3), ("GRAS", 3),
    ("DIRT", 4), ("EARTH", 4), ("CLAY", 4), ("SAND", 4), ("SOIL", 4), ("LAT", 4), ("LOAM", 4),
    ("GRV", 5), ("GVL", 5), ("GRAV", 5), ("CORAL", 5), ("COR", 5), ("PIÇARRA", 5),
    ("LAKE", 12), ("SALT", 12),
    ("WAT", 13),
    ("SNOW", 14), ("ICE", 14),
)
SINGLE_LETTER_SURFACES = {"A": 1, "C": 2, "G": 3, "D": 4, "S": 4}
UNKNOWN_SURFACE = 4

# Frequency types of the sources and the airport file's 1050-series row codes.
COMM_CODES = {
    "ATIS": 1050, "AWOS": 1050, "ASOS": 1050, "AWIS": 1050,
    "UNIC": 1051, "UNICOM": 1051, "CTAF": 1051, "A/G": 1051, "ATF": 1051, "MF": 1051,
    "RDO": 1051, "RADIO": 1051, "AFIS": 1051, "A/D": 1051,
    "CLD": 1052, "DEL": 1052, "CLNC": 1052, "CLR": 1052,
    "GND": 1053, "GROUND": 1053, "RMP": 1053,
    "TWR": 1054, "TOWER": 1054,
    "APP": 1055, "ARR": 1055, "TCA": 1055, "ACP": 1055, "RDR": 1055,
    "DEP": 1056,
}

# Reception ranges in nautical miles: by the navaid's use, else by its power.
RANGE_BY_USAGE = {"TERMINAL": 25, "LO": 40, "HI": 130}
RANGE_BY_POWER = {"LOW": 25, "MEDIUM": 40, "HIGH": 130}
DEFAULT_RANGE = 40


def read_csv(name):
    path = os.path.join(SOURCES, name + ".csv.gz")
    with gzip.open(path, "rt", encoding="utf-8", newline="") as f:
        return list(csv.DictReader(f))


def number(text):
    try:
        value = float(text)
    except (TypeError, ValueError):
        return None
    return value if value == value and abs(value) != float("inf") else None


def position(lat_text, lon_text):
    lat, lon = number(lat_text), number(lon_text)
    if lat is None or lon is None or not (-90 <= lat <= 90) or not (-180 <= lon <= 180):
        return None
    return (lat_text.strip(), lon_text.strip())


def one_word(text):
    return bool(text) and len(text.split()) == 1 and text == text.strip()


def surface_code(text):
    text = (text or "").strip().upper()
    if text in SINGLE_LETTER_SURFACES:
        return SINGLE_LETTER_SURFACES[text]
    best = None
    for keyword, code in SURFACE_KEYWORDS:
        at = text.find(keyword)
        if at >= 0 and (best is None or at < best[0]):
            best = (at, code)
    return best[1] if best else None


def metres(feet_text, default=0.0):
    value = number(feet_text)
    return default if value is None or value < 0 else value * FT


def fmt(value, digits=2):
    text = f"{value:.{digits}f}"
    return "0" + text[2:] if text.startswith("-0") and float(text) == 0 else text


class Airport:
    def __init__(self, ident):
        self.ident = ident
        self.runways = []     # (row text)
        self.water = []
        self.helipads = []
        self.elevations = []
        self.positions = []   # (lat, lon) of the runway ends and helipads
        self.comms = []
        self.weather = False

    def place(self, *ends):
        self.positions += [(float(lat), float(lon)) for lat, lon in ends]

    def reference(self):
        """The mean of the ends' positions (the airports the grids cover lie far from 180 deg)."""
        count = len(self.positions)
        return (sum(p[0] for p in self.positions) / count, sum(p[1] for p in self.positions) / count)


def read_npy(archive, name):
    """(shape, flat values) of one array of an .npz archive, read without numpy."""
    data = archive.read(name)
    if data[:6] != b"\x93NUMPY":
        raise ValueError(f"{name}: not an array file")
    if data[6] == 1:
        size, start = struct.unpack("<H", data[8:10])[0], 10
    else:
        size, start = struct.unpack("<I", data[8:12])[0], 12
    header = ast.literal_eval(data[start:start + size].decode("latin1"))
    code = {"<f4": "f", "<f8": "d", "<i2": "h"}[header["descr"]]
    if header["fortran_order"]:
        raise ValueError(f"{name}: column-major arrays are not read")
    values = array.array(code)
    values.frombytes(data[start + size:])
    if sys.byteorder != "little":
        values.byteswap()
    return header["shape"], values


def interpolate(values, cols, row, col):
    """Bilinear value at fractional (row, col) of a row-major grid, both inside it."""
    r0, c0 = min(int(row), len(values) // cols - 2), min(int(col), cols - 2)
    fr, fc = row - r0, col - c0
    at = lambda r, c: float(values[r * cols + c])
    return ((1 - fr) * ((1 - fc) * at(r0, c0) + fc * at(r0, c0 + 1))
            + fr * ((1 - fc) * at(r0 + 1, c0) + fc * at(r0 + 1, c0 + 1)))


class ElevationGrids:
    """The two public grids: 3" cells of the Jacksboro fault (rows north first, the "ymin" entry
    naming the north edge) and 2' points of land and sea depth around Vancouver (rows south
    first, a latitude per row, longitudes 0 to 360). Heights in metres."""

    def __init__(self, folder=GRIDS):
        try:
            with zipfile.ZipFile(os.path.join(folder, "jacksboro_fault_dem.npz")) as z:
                (self.j_rows, self.j_cols), self.j_values = read_npy(z, "elevation.npy")
                edge = {k: read_npy(z, k + ".npy")[1][0] for k in ("xmin", "ymin", "dx", "dy")}
            with zipfile.ZipFile(os.path.join(folder, "topobathy.npz")) as z:
                (_, self.t_cols), self.t_values = read_npy(z, "topo.npy")
                self.t_lons = [v - 360.0 if v >= 180.0 else v for v in read_npy(z, "longitude.npy")[1]]
                self.t_lats = list(read_npy(z, "latitude.npy")[1])
        except (OSError, KeyError, ValueError) as e:
            raise SystemExit(f"make_nav_data: the elevation grids of {folder} cannot be read ({e}); "
                             "install python-matplotlib-data")
        self.j_west, self.j_north, self.j_dx, self.j_dy = edge["xmin"], edge["ymin"], edge["dx"], edge["dy"]

    def elevation_m(self, lat, lon):
        """The height at a position, or None where neither grid reaches."""
        # Cell centres of the 3" grid.
        col = (lon - self.j_west) / self.j_dx - 0.5
        row = (self.j_north - lat) / self.j_dy - 0.5
        if 0 <= col <= self.j_cols - 1 and 0 <= row <= self.j_rows - 1:
            return interpolate(self.j_values, self.j_cols, row, col)
        lons, lats = self.t_lons, self.t_lats
        if lons[0] <= lon <= lons[-1] and lats[0] <= lat <= lats[-1]:
            col = (lon - lons[0]) / (lons[-1] - lons[0]) * (len(lons) - 1)
            i = max(0, min(len(lats) - 2, next(k for k in range(len(lats) - 1) if lat <= lats[k + 1])))
            row = i + (lat - lats[i]) / (lats[i + 1] - lats[i])
            return interpolate(self.t_values, self.t_cols, row, col)
        return None


def convert_airports(skips):
    airports = collections.OrderedDict()
    for row in read_csv("runways"):
        ident = row["airport_ident"].strip()
        if not one_word(ident):
            skips["runway: airport ident not one word"] += 1
            continue
        if row["closed"].strip() == "1":
            skips["runway: closed"] += 1
            continue
        le = position(row["le_latitude_deg"], row["le_longitude_deg"])
        he = position(row["he_latitude_deg"], row["he_longitude_deg"])
        le_ident, he_ident = row["le_ident"].strip(), row["he_ident"].strip()
        width = metres(row["width_ft"])
        surface = surface_code(row["surface"])
        is_water = surface == 13
        if le and not he and le_ident.upper().startswith("H") and one_word(le_ident):
            airport = airports.setdefault(ident, Airport(ident))
            heading = number(row["le_heading_degT"]) or 0.0
            length = metres(row["length_ft"])
            airport.helipads.append(
                f"102 {le_ident} {le[0]} {le[1]} {fmt(heading)} {fmt(length)} {fmt(width)} "
                f"{surface or UNKNOWN_SURFACE} 0 0 0.25 0")
            airport.place(le)
            elevation = number(row["le_elevation_ft"])
            if elevation is not None:
                airport.elevations.append(elevation)
            continue
        if not le or not he:
            skips["runway: an end without a position"] += 1
            continue
        if not one_word(le_ident) or not one_word(he_ident):
            skips["runway: an end without an ident"] += 1
            continue
        if le == he:
            skips["runway: both ends at one place"] += 1
            continue
        airport = airports.setdefault(ident, Airport(ident))
        airport.place(le, he)
        for key in ("le_elevation_ft", "he_elevation_ft"):
            elevation = number(row[key])
            if elevation is not None:
                airport.elevations.append(elevation)
        if is_water:
            airport.water.append(f"101 {fmt(width)} 0 {le_ident} {le[0]} {le[1]} {he_ident} {he[0]} {he[1]}")
            continue
        if surface is None:
            skips["runway: surface unknown, written as dirt"] += 1
            surface = UNKNOWN_SURFACE
        le_disp = metres(row["le_displaced_threshold_ft"])
        he_disp = metres(row["he_displaced_threshold_ft"])
        airport.runways.append(
            f"100 {fmt(width)} {surface} 0 0.25 0 0 0 "
            f"{le_ident} {le[0]} {le[1]} {fmt(le_disp)} 0.00 0 0 0 0 "
            f"{he_ident} {he[0]} {he[1]} {fmt(he_disp)} 0.00 0 0 0 0")

    for row in read_csv("airport-frequencies"):
        airport = airports.get(row["airport_ident"].strip())
        if airport is None:
            continue
        kind = row["type"].strip().upper()
        code = COMM_CODES.get(kind)
        mhz = number(row["frequency_mhz"])
        if code is None:
            skips["frequency: type without a station kind (CNTR, FSS, MISC, ...)"] += 1
            continue
        if mhz is None or not (0.1 <= mhz <= 1000):
            skips["frequency: no valid frequency"] += 1
            continue
        khz = int(round(mhz * 1000))
        airport.weather = airport.weather or kind in WEATHER_KINDS
        words = " ".join((row["description"] or "").split())
        name = kind if not words or words.upper() == kind else kind + " " + words
        airport.comms.append(f"{code} {khz} {name}")
    return airports


def written(airport):
    return bool(airport.runways or airport.water or airport.helipads)


def airport_text(airports, counts, grids):
    out = io.StringIO()
    out.write("I\n")
    out.write("1000 Version - converted from the OurAirports open data (public domain) "
              "by tools/make_nav_data.py\n")
    for ident in sorted(airports):
        airport = airports[ident]
        if not written(airport):
            continue
        code = 1 if airport.runways else (16 if airport.water else 17)
        counts[{1: "airports", 16: "seaplane bases", 17: "heliports"}[code]] += 1
        if airport.elevations:
            elevation = round(sum(airport.elevations) / len(airport.elevations))
        else:
            metres_up = grids.elevation_m(*airport.reference())
            if metres_up is None:
                elevation = 0
                counts["airports without any elevation (0 ft)"] += 1
            else:
                # The coarse sea-depth grid reads below 0 m over some shores: the field is land.
                elevation = round(max(metres_up, 0.0) / FT)
                counts["airports with their elevation from an elevation grid"] += 1
        out.write(f"\n{code} {elevation} 0 0 {ident} {ident}\n")
        for line in airport.runways + airport.water + airport.helipads + airport.comms:
            out.write(line + "\n")
        counts["runways"] += len(airport.runways)
        counts["water runways"] += len(airport.water)
        counts["helipads"] += len(airport.helipads)
        counts["frequencies"] += len(airport.comms)
    out.write("99\n")
    return out.getvalue()


def metar_text(airports, counts):
    out = io.StringIO()
    out.write("# The airports that give weather reports: converted from the OurAirports open data "
              "(public domain) by tools/make_nav_data.py\n")
    for ident in sorted(airports):
        airport = airports[ident]
        if written(airport) and airport.weather and len(ident) == 4 and ident.isalnum() \
                and ident.isascii() and ident[0].isalpha() and ident.upper() == ident:
            out.write(ident + "\n")
            counts["weather-report stations"] += 1
    return out.getvalue()


def navaid_range(row):
    usage = row["usageType"].strip().upper()
    if usage in RANGE_BY_USAGE:
        return RANGE_BY_USAGE[usage]
    return RANGE_BY_POWER.get(row["power"].strip().upper(), DEFAULT_RANGE)


def navaid_text(skips, counts):
    out = io.StringIO()
    out.write("I\n")
    out.write("810 Version - converted from the OurAirports open data (public domain) "
              "by tools/make_nav_data.py\n")
    rows = read_csv("navaids")
    rows.sort(key=lambda r: (r["ident"], r["type"], r["latitude_deg"], r["longitude_deg"], r["id"]))
    for row in rows:
        kind = row["type"].strip().upper()
        ident = row["ident"].strip()
        name = " ".join(row["name"].split())
        pos = position(row["latitude_deg"], row["longitude_deg"])
        if not one_word(ident) or not name:
            skips["navaid: no ident or name"] += 1
            continue
        if pos is None:
            skips["navaid: no position"] += 1
            continue
        elevation = int(round(number(row["elevation_ft"]) or 0))
        rng = navaid_range(row)
        freq = number(row["frequency_khz"])
        dme_freq = number(row["dme_frequency_khz"])
        dme_pos = position(row["dme_latitude_deg"], row["dme_longitude_deg"]) or pos
        dme_elev = number(row["dme_elevation_ft"])
        dme_elev = elevation if dme_elev is None else int(round(dme_elev))
        if kind in ("NDB", "NDB-DME"):
            if freq is None or not (100 <= freq <= 1800):
                skips["navaid: NDB without a valid frequency"] += 1
                continue
            label = "NDB" if kind == "NDB" else "NDB-DME"
            out.write(f"2 {pos[0]} {pos[1]} {elevation} {int(round(freq))} {rng} 0.000 {ident} {name} {label}\n")
            counts["NDBs"] += 1
        elif kind in ("VOR", "VOR-DME", "VORTAC"):
            if freq is None or not (108000 <= freq <= 118000):
                skips["navaid: VOR without a valid frequency"] += 1
                continue
            variation = number(row["slaved_variation_deg"])
            if variation is None:
                variation = number(row["magnetic_variation_deg"]) or 0.0
            out.write(f"3 {pos[0]} {pos[1]} {elevation} {int(round(freq / 10))} {rng} {fmt(variation, 3)} "
                      f"{ident} {name} {kind}\n")
            counts["VORs"] += 1
        elif kind not in ("DME", "TACAN"):
            skips["navaid: type not converted (" + kind + ")"] += 1
            continue
        if kind in ("VOR-DME", "VORTAC", "NDB-DME", "DME", "TACAN"):
            paired = dme_freq if dme_freq is not None else freq
            if paired is None or not (108000 <= paired <= 118000):
                skips["navaid: DME without a paired VHF frequency"] += 1
                continue
            # The loader links a DME to the VOR or NDB it shares a station with by the
            # station kind in the name ("VOR-DME", "VORTAC", "NDB-DME").
            label = {"DME": "DME", "TACAN": "TACAN"}.get(kind, kind + " DME")
            code = 12 if kind in ("VOR-DME", "VORTAC", "NDB-DME") else 13
            out.write(f"{code} {dme_pos[0]} {dme_pos[1]} {dme_elev} {int(round(paired / 10))} {rng} 0.000 "
                      f"{ident} {name} {label}\n")
            counts["DMEs"] += 1
    out.write("99\n")
    return out.getvalue()


def gzipped(text):
    buffer = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=buffer, compresslevel=9, mtime=0) as f:
        f.write(text.encode("utf-8"))
    return buffer.getvalue()


def outputs():
    skips, counts = collections.Counter(), collections.Counter()
    airports = convert_airports(skips)
    files = {
        os.path.join("Airports", "apt.dat.gz"): airport_text(airports, counts, ElevationGrids()),
        os.path.join("Airports", "metar.dat.gz"): metar_text(airports, counts),
        os.path.join("Navaids", "nav.dat.gz"): navaid_text(skips, counts),
    }
    return files, skips, counts


def report(skips, counts):
    for key in sorted(counts):
        print(f"written: {counts[key]} {key}")
    for key in sorted(skips):
        print(f"skipped: {skips[key]} {key}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", default=DATA, help="data folder to write (default: the project's)")
    parser.add_argument("--check", action="store_true", help="compare with the written files")
    args = parser.parse_args()
    files, skips, counts = outputs()
    if args.check:
        stale = []
        for name, text in files.items():
            path = os.path.join(args.out, name)
            try:
                with gzip.open(path, "rt", encoding="utf-8", newline="") as f:
                    if f.read() == text:
                        continue
            except OSError:
                pass
            stale.append(path)
        for path in stale:
            print(f"out of date: {path} (run tools/make_nav_data.py)", file=sys.stderr)
        return 1 if stale else 0
    report(skips, counts)
    for name, text in files.items():
        path = os.path.join(args.out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        temporary = path + ".tmp"
        with open(temporary, "wb") as f:
            f.write(gzipped(text))
        os.replace(temporary, path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
