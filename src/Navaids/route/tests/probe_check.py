#!/usr/bin/env python3
"""nav-probe's airway and procedure commands on the hand-written test files.

Usage: probe_check.py NAV_PROBE DATA_DIR
"""
import os
import subprocess
import sys
import tempfile


def main():
    nav_probe, data = sys.argv[1], sys.argv[2]
    failures = 0
    with tempfile.TemporaryDirectory(prefix="nav-probe-route-") as tmp:
        home = os.path.join(tmp, "home")

        def run(*args):
            return subprocess.run([nav_probe, "--home", home] + list(args), capture_output=True, text=True)

        def check(args, code, first_words):
            nonlocal failures
            result = run(*args)
            got = [line.split()[0] for line in result.stdout.splitlines() if line.strip()]
            if result.returncode != code or got != first_words:
                print("FAILED:", " ".join(args), "gave", result.returncode, got, result.stderr[-400:])
                failures += 1
            else:
                print("ok:", " ".join(args), "->", " ".join(got))
            return result

        run("add-airways", os.path.join(data, "test_airways.dat"))
        check(["airway", "L1"], 0, ["airway", "A", "B", "C", "D"])
        route = check(["airway-route", "A", "D", "--level", "1"], 0, ["network", "B", "C", "points"])
        if "length-nm" not in route.stdout:
            failures += 1
        check(["airway-route", "A", "E", "--level", "2"], 0, ["network", "points"])
        check(["airway", "Q1"], 1, [])

        run("add-airport", "EGTT", "51", "-1", "50", "Test Field", "51,-1,09:51,-0.957,27")
        procedures = ["--procedures", os.path.join(data, "egtt_procedures.xml")]
        check(["procedure", "EGTT", "09", "DEP1", "NORTH"] + procedures, 0, ["R1", "C1", "C2", "N1", "N2"])
        # The transition's unknown navaid is skipped with a message; the rest is flown.
        check(["procedure", "EGTT", "09", "DEP1", "EAST"] + procedures, 0, ["R1", "C1", "C2", "X1"])
        check(["procedure", "EGTT", "27", "ARR1", "WEST"] + procedures, 0, ["W1", "W2", "A1", "F27"])
        check(["procedure", "EGTT", "09", "RNAV09"] + procedures, 0, ["F1", "F2", "EGTT-09", "M1", "M2"])
        check(["procedure", "EGTT", "09", "RNAV09", "IAF1"] + procedures, 0, ["I1", "F1", "F2", "EGTT-09", "M1", "M2"])
        for args in (["EGTT", "27", "DEP1"], ["EGTT", "18", "DEP1"], ["EGTT", "09", "DEP1", "SOUTH"],
                     ["EGTT", "09", "NOPE"]):
            check(["procedure"] + args + procedures, 1, ["none:"])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
