#!/usr/bin/env python3
"""Writes approach-cyvr.txt: an instrument-probe script flying the petrel down a 3 degree
path to CYVR runway 08R from 2600 ft to the touchdown zone and onto the runway, gear and
landing flaps down, 120 kt, with a decision height of 200 ft.

The positions lie on the runway's extended centreline, solved with GeographicLib's
GeodSolve from the runway ends of the shipped airport data (08R 49.190101623535156
-123.20800018310547, 26L 49.18439865112305 -123.16100311279297, displaced threshold
212.45 m, field elevation 9 ft). The computer's airspeed and barometric altitude inputs are
written directly (their feeders off), since the probe runs no pitot and static system; the
radio altitude, GPS position and vertical speed come from the flight properties.

Run: python3 make_approach_cyvr.py > approach-cyvr.txt
"""
import math
import subprocess

START = (49.190101623535156, -123.20800018310547)
END = (49.18439865112305, -123.16100311279297)
DISPLACED_M = 212.45
FIELD_FT = 9
KT = 120
STEP = 0.5
BOOT = 8.0  # the unit boots in 3 to 5 s; the approach starts here


def geod(*args, inverse=False):
    text = " ".join(str(a) for a in args) + "\n"
    cmd = ["GeodSolve", "-p", "9"] + (["-i"] if inverse else [])
    return [float(x) for x in subprocess.run(cmd, input=text, check=True, capture_output=True, text=True).stdout.split()]


def main():
    azi = geod(*START, *END, inverse=True)[0]
    threshold = geod(*START, azi, DISPLACED_M)[:2]
    lines = ["# A 3 degree approach to CYVR 08R, written by make_approach_cyvr.py (see there).",
             "0 /systems/electrical/outputs/mk-viii=28",
             "0 /instrumentation/mk-viii/serviceable=true",
             "0 /instrumentation/mk-viii/input-feeders/arinc429/computed-airspeed=false",
             "0 /instrumentation/mk-viii/inputs/arinc429/computed-airspeed=%d" % KT,
             "0 /instrumentation/mk-viii/inputs/arinc429/computed-airspeed-ncd=false",
             "0 /instrumentation/mk-viii/input-feeders/arinc429/uncorrected-barometric-altitude=false",
             "0 /instrumentation/mk-viii/inputs/arinc429/uncorrected-barometric-altitude-ncd=false",
             "0 /instrumentation/mk-viii/inputs/arinc429/decision-height=200",
             "0 /instrumentation/mk-viii/inputs/arinc429/decision-height-ncd=false",
             "0 /controls/gear/gear-down=true",
             "0 /controls/flight/flaps=1",
             "0 /controls/engines/engine/throttle=0.3"]
    tan3 = math.tan(math.radians(3))
    # 50 ft over the threshold; 2600 ft above it is this far out.
    out_m = (2600 - 50) * 0.3048 / tan3
    speed = KT * 1852 / 3600  # m/s
    t = BOOT
    d = out_m
    while True:
        agl = max(0.0, 50 + d * tan3 / 0.3048) if d > 0 else max(0.0, 50 + d / 300 * 50)
        lat, lon = geod(*threshold, (azi + 180) % 360, d)[:2] if d > 0 else geod(*threshold, azi, -d)[:2]
        fpm = -speed * tan3 / 0.3048 * 60 if d > 0 else (-600 if agl > 0 else 0)
        lines.append("%.1f /position/latitude-deg=%.9f" % (t, lat))
        lines.append("%.1f /position/longitude-deg=%.9f" % (t, lon))
        lines.append("%.1f /position/altitude-agl-ft=%.1f" % (t, agl))
        lines.append("%.1f /position/altitude-ft=%.1f" % (t, agl + FIELD_FT))
        lines.append("%.1f /instrumentation/mk-viii/inputs/arinc429/uncorrected-barometric-altitude=%.1f" % (t, agl + FIELD_FT))
        lines.append("%.1f /velocities/vertical-speed-fps=%.2f" % (t, fpm / 60))
        if d <= 0 and agl <= 0:
            lines.append("%.1f /controls/engines/engine/throttle=0" % (t + 2))
            break
        t += STEP
        d -= speed * STEP
    # No terrain database is opened without --home: the clearance floor is held off.
    lines.insert(1, "0 /instrumentation/mk-viii/inputs/discretes/ta-tcf-inhibit=true")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
