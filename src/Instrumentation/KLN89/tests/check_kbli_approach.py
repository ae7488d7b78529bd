#!/usr/bin/env python3
"""Runs kln89-probe on kbli-approach.txt as the README runs it (--ascii) and checks the approach
loading and its flight: the APT page's review showed "ADD TO FPL 0?", ENT there put the
approach's waypoints into plan 0 and showed the FPL page; flown on the unit's desired track, the
aircraft passed the initial approach fix, the final approach fix and the missed approach point
each within 0.5 nm, by GeographicLib's inverse (GeodSolve -i) between the printed positions;
the CDI had narrowed to 1 nm when the approach armed and, the approach active, narrows to
0.3 nm from the final approach fix on (over 30 s once the fix is sequenced).

Run: check_kbli_approach.py PROBE HOME SCRIPT
"""
import re
import subprocess
import sys

LIMIT_M = 0.5 * 1852.0


def geodesic_m(lat1, lon1, lat2, lon2):
    out = subprocess.run(["GeodSolve", "-i", "-p", "3"], input="%s %s %s %s\n" % (lat1, lon1, lat2, lon2),
                         capture_output=True, text=True, check=True).stdout.split()
    return float(out[2])


def main(probe, home, script):
    run = subprocess.run([probe, "--home", home, "--script", script, "--ascii"], capture_output=True, text=True)
    out = run.stdout
    failed = run.returncode != 0
    if failed:
        print("kln89-probe ended with %d:\n%s" % (run.returncode, run.stderr))
    steps = re.split(r"\nafter \d+: ", out)
    review = [s for s in steps if "|  ADD TO FPL 0? |" in s]
    if not review:
        print("the review's \"ADD TO FPL 0?\" was never shown")
        failed = True
    loaded = [i for i, s in enumerate(steps) if s.startswith("cmd kln89_ent_pressed") and "|FPL 0 |" in s]
    if not loaded:
        print("ENT on the review did not show the FPL page")
        failed = True
    if "plan 0 WAXAJi TZSWOf RW16m\n" not in out:
        print("plan 0 does not hold the approach")
        failed = True

    last = out[out.rfind("\nt="):]
    closest = dict((m.group(1), m.groups()[1:]) for m in re.finditer(
        r"closest (\S+) at ([0-9.]+) s: aircraft (\S+) (\S+), waypoint (\S+) (\S+), cdi scale ([0-9.]+) nm", last))
    for ident in ("WAXAJ", "TZSWO", "RW16"):
        if ident not in closest:
            print("%s never approached" % ident)
            failed = True
            continue
        t, lat, lon, wlat, wlon, scale = closest[ident]
        d = geodesic_m(lat, lon, wlat, wlon)
        print("%s passed %.1f m away at %s s, cdi scale %s nm" % (ident, d, t, scale))
        if d > LIMIT_M:
            failed = True
    if closest.get("TZSWO", ["", "", "", "", "", ""])[5] != "1.00":
        print("the CDI was not at the armed 1 nm scale at the final approach fix")
        failed = True
    if "approach-active true" not in last or "cdi scale 0.30 nm" not in last:
        print("the approach did not end active at the 0.3 nm scale")
        failed = True
    print("kbli approach failed" if failed else "kbli approach passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
