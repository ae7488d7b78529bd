#!/usr/bin/env python3
"""The shipped airport and navaid data, rebuilt into a cache by nav-probe, against its sources:

- runway lengths of CYVR, KSFO and 50 airports drawn with a fixed seed equal GeographicLib's
  GeodSolve -i distance between the CSV's two ends (1 cm);
- CYVR has 08L/26R, 08R/26L and 13/31 and not its closed runway;
- tuning each VOR and NDB of the sources that belongs to CYVR at its own position finds it;
- the airport nearest 37.7 N, 122.3 W is KOAK, not KSFO;
- K18I, whose sources give no elevation, stands where the Jacksboro elevation grid puts its
  field (370-460 m); KSFO and CYVR give weather reports, the grass strip 00WI does not;
- `nav-probe tune 115.9 49.19 -123.18` receives YVR, the Vancouver VORTAC;
- with VANESIM given, the simulator started with --airport=CYVR --runway=08R on that cache
  stands on the 08R threshold.

    check_converted_data.py NAV_PROBE DATA_DIR SOURCES_DIR [VANESIM]
"""
import csv
import gzip
import os
import random
import re
import subprocess
import sys
import tempfile


def probe(nav_probe, home, *args):
    out = subprocess.run([nav_probe, *args, "--home", home], check=True, capture_output=True, text=True)
    return out.stdout.splitlines()


def geodsolve(pairs):
    text = "".join(f"{a} {b} {c} {d}\n" for a, b, c, d in pairs)
    out = subprocess.run(["GeodSolve", "-i", "-p", "6"], input=text, check=True, capture_output=True, text=True)
    return [float(line.split()[2]) for line in out.stdout.splitlines()]


def normalized(ident):
    """A runway ident as the cache stores it: "9" is "09", "9L" "09L"."""
    digits = len(ident) - len(ident.lstrip("0123456789"))
    return "0" + ident if digits == 1 else ident


def main():
    nav_probe, data, sources = sys.argv[1:4]
    vanesim = sys.argv[4] if len(sys.argv) > 4 else None
    failures = []
    with tempfile.TemporaryDirectory(prefix="av-navdata-check") as home:
        lines = probe(nav_probe, home, "rebuild", "--root", data)
        if "stage 6" not in lines:
            print("\n".join(lines))
            return 1
        with gzip.open(os.path.join(sources, "runways.csv.gz"), "rt", encoding="utf-8", newline="") as f:
            runways = [r for r in csv.DictReader(f)
                       if r["closed"] == "0" and r["le_latitude_deg"] and r["he_latitude_deg"]
                       and r["le_ident"].strip() and r["he_ident"].strip()
                       and "WAT" not in r["surface"].upper()
                       and (r["le_latitude_deg"], r["le_longitude_deg"]) != (r["he_latitude_deg"], r["he_longitude_deg"])]
        idents = sorted({r["airport_ident"] for r in runways})
        chosen = ["CYVR", "KSFO"] + random.Random(64).sample(idents, 50)
        for ident in chosen:
            rows = [r for r in runways if r["airport_ident"] == ident]
            stored = []
            for line in probe(nav_probe, home, "airport", ident):
                words = line.split()
                if words[0] == "runway":
                    stored.append((words[1], float(words[words.index("length-m") + 1])))
            expected = geodsolve([(r["le_latitude_deg"], r["le_longitude_deg"],
                                   r["he_latitude_deg"], r["he_longitude_deg"]) for r in rows])
            for r, length in zip(rows, expected):
                end = normalized(r["le_ident"].strip())
                lengths = [m for name, m in stored if name == end]
                if not any(abs(m - length) <= 0.01 for m in lengths):
                    failures.append(f"{ident} {end}: stored {lengths} m, GeodSolve {length:.3f} m")
        cyvr = {line.split()[1] for line in probe(nav_probe, home, "airport", "CYVR") if line.startswith("runway")}
        if cyvr != {"08L", "26R", "08R", "26L", "13", "31"}:
            failures.append(f"CYVR runways {sorted(cyvr)}")

        with gzip.open(os.path.join(sources, "navaids.csv.gz"), "rt", encoding="utf-8", newline="") as f:
            navaids = [r for r in csv.DictReader(f) if r["associated_airport"] == "CYVR"]
        tuned = 0
        for r in navaids:
            if r["type"].startswith("VOR") or r["type"] == "VORTAC":
                freq = str(int(r["frequency_khz"]) / 1000)
            elif r["type"].startswith("NDB"):
                freq = r["frequency_khz"]
            else:
                continue
            found = probe(nav_probe, home, "tune", freq, r["latitude_deg"], r["longitude_deg"])
            tuned += 1
            if not found or found[0].split()[0] != r["ident"]:
                failures.append(f"tune {freq} at {r['ident']}: {found}")
        if tuned == 0:
            failures.append("no VOR or NDB of CYVR in the sources")

        yvr = probe(nav_probe, home, "tune", "115.9", "49.19", "-123.18")
        if not yvr or not yvr[0].startswith("YVR VOR Vancouver VORTAC"):
            failures.append(f"tune 115.9 at 49.19 -123.18: {yvr}")

        if vanesim:
            threshold = None
            for line in probe(nav_probe, home, "airport", "CYVR"):
                words = line.split()
                if words[:2] == ["runway", "08R"]:
                    threshold = [float(v) for v in words[words.index("threshold") + 1].split(",")]
            env = dict(os.environ, HOME=home, AV_HOME=home)
            run = subprocess.run([vanesim, "--av-root=" + data, "--disable-gui", "--airport=CYVR", "--runway=08R",
                                  "--max-frames=60", "--log-level=info"],
                                 env=env, capture_output=True, text=True, timeout=600)
            placed = re.findall(r"Checking for lon = (\S+)deg, lat = (\S+)deg", run.stdout + run.stderr)
            if "rebuild required" in run.stdout + run.stderr and "no main cache rebuild required" not in run.stdout + run.stderr:
                failures.append("the simulator rebuilt a current cache")
            if run.returncode != 0 or not placed or not threshold:
                failures.append(f"vanesim at CYVR 08R: status {run.returncode}, placed {placed}, threshold {threshold}")
            elif abs(float(placed[0][1]) - threshold[0]) > 1e-3 or abs(float(placed[0][0]) - threshold[1]) > 1e-3:
                failures.append(f"vanesim at CYVR 08R stands at {placed[0]}, the threshold is {threshold}")

        def field(ident):
            for line in probe(nav_probe, home, "airport", ident):
                words = line.split()
                if words[0] == "field":
                    return float(words[2]), words[4] == "yes"
            return None, None

        k18i, _ = field("K18I")
        if k18i is None or not 370.0 <= k18i <= 460.0:
            failures.append(f"K18I's field elevation {k18i} m, the grid gives 370-460 m")
        for ident, reports in (("KSFO", True), ("CYVR", True), ("00WI", False)):
            if field(ident)[1] is not reports:
                failures.append(f"{ident} gives weather reports: {field(ident)[1]}, expected {reports}")

        nearest = probe(nav_probe, home, "nearest", "37.7", "-122.3", "1", "100", "airport")
        if not nearest or nearest[0].split()[2] != "KOAK":
            failures.append(f"nearest airport to 37.7 N, 122.3 W: {nearest}")

    for failure in failures:
        print(failure)
    print(f"checked {len(chosen)} airports, {tuned} navaids: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
