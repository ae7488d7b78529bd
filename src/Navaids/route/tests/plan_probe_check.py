#!/usr/bin/python3
"""nav-probe's flight plan commands as a user runs them: a GPX route written by gpsbabel (an
independent writer) converted into a plan file and loaded back, a text plan with comments and
CRLF line ends, an ICAO route string on the shipped data, and an edit script whose delegate calls are printed.

usage: plan_probe_check.py NAV_PROBE
"""
import os
import subprocess
import sys
import tempfile


def run(probe, home, *args, code=0):
    done = subprocess.run([probe, "--home", home, *args], capture_output=True, text=True, timeout=120)
    if done.returncode != code:
        sys.exit(f"{' '.join(args)}: exit {done.returncode}\n{done.stdout}{done.stderr}")
    return done.stdout


def expect(condition, what, output):
    if not condition:
        sys.exit(f"FAILED: {what}\n{output}")


def main():
    probe = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        home = os.path.join(tmp, "home")
        run(probe, home, "add-airport", "EGTT", "50.0", "-1.0", "10", "Test", "50.0,-1.0,09:50.0,-0.96,27")
        run(probe, home, "add-airport", "EGUU", "51.0", "-3.0", "10", "Test")
        run(probe, home, "add-fix", "ABC", "50.5", "-2.0")

        csv = os.path.join(tmp, "route.csv")
        with open(csv, "w") as f:
            f.write("name,lat,lon,ele\nEGTT,50.0,-1.0,\nABC,50.5,-2.0,100\nUSR1,50.7,-2.5,\nEGUU,51.0,-3.0,\n")
        gpx = os.path.join(tmp, "route.gpx")
        subprocess.run(["gpsbabel", "-i", "unicsv", "-f", csv, "-x", "transform,rte=wpt,del", "-o", "gpx,gpxver=1.1",
                        "-F", gpx], check=True, timeout=60)

        plan = os.path.join(tmp, "plan.xml")
        out = run(probe, home, "plan-save", gpx, plan)
        expect("saved 2 legs" in out, "the two route points between the airports become legs", out)
        out = run(probe, home, "plan-load", plan)
        expect("departure EGTT\n" in out and "destination EGUU\n" in out, "first and last airports", out)
        expect("0 ABC navaid" in out and " at 328.08 ft" in out, "ABC with ele 100 m: at 328.08 ft", out)
        expect("1 USR1 basic" in out, "an unknown name is a basic waypoint", out)
        run(probe, home, "plan-load", os.path.join(tmp, "missing.xml"), code=1)

        text = os.path.join(tmp, "myroute.txt")
        with open(text, "wb") as f:
            f.write(b"# from the club\r\n\r\nABC\r\n  50.7N,2.5W@3000 \r\n")
        out = run(probe, home, "plan-load", text)
        expect(out.startswith("ident myroute\n"), "the file's base name is the plan's ident", out)
        expect("0 ABC navaid" in out and "1 W002N050 basic" in out and "at 3000.00 ft" in out, "one leg per line",
               out)
        out = run(probe, home, "plan-path", text)
        expect("total-nm " in out, "the route path's lengths", out)

        # The route command on the shipped data (its cache built first in a home of its own).
        shipped = os.path.join(tmp, "shipped")
        out = run(probe, shipped, "route", "CYVR DCT YVR DCT CYYJ")
        expect("departure CYVR\n" in out and "0 YVR navaid" in out and "1 CYYJ navaid" in out, "route legs", out)
        run(probe, shipped, "route", "CYVR DCT NOWHERE", code=1)

        script = os.path.join(tmp, "edits.txt")
        with open(script, "w") as f:
            f.write("route EGTT DCT ABC DCT EGUU\nadd USR2@2000\nadd 50.7N,2.5W\ncruise-fl 350\n"
                    "cruise-mach 0.78\nhold 0 2\nclone\nactivate\nfinish\n")
        out = run(probe, home, "plan-events", script, code=1)  # USR2 is unknown: that line fails
        clone = [line.strip() for line in out.splitlines() if line.strip().startswith("clone:")]
        expect(clone == ["clone:loaded", "clone:cruiseChanged", "clone:waypointsChanged"],
               "a clone delivers exactly loaded, cruiseChanged, waypointsChanged", out)
        expect("> route EGTT DCT ABC DCT EGUU\n  departureChanged\n  waypointsChanged\n" in out, "a route string", out)
        expect("> add USR2@2000\n  failed (line 2)" in out, "a bad line is reported with its number", out)
        expect("> finish\n  endOfFlightPlan\n  currentWaypointChanged" in out, "finish", out)
    print("ok")


if __name__ == "__main__":
    main()
