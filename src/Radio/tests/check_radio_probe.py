#!/usr/bin/env python3
"""radio-probe as a user runs it over the project's CYVR grid, checked against the terrain
model's reference transcription (itm_reference.py) on the very profile the probe sampled.

    check_radio_probe.py SOURCE_DIR PROBE WORK_DIR
"""
import math
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import itm_reference as ref  # noqa: E402

TOPOBATHY = "/usr/share/matplotlib/mpl-data/sample_data/topobathy.npz"


def run_probe(probe, grid, work, name, args):
    dump = os.path.join(work, name + ".profile")
    out = subprocess.run([probe, "--grid", grid, "--dump-profile", dump] + args,
                         capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        sys.exit("%s: radio-probe failed (%d): %s" % (name, out.returncode, out.stderr))
    values = {}
    for line in out.stdout.splitlines():
        key, _, rest = line.partition(" ")
        values[key] = rest
    with open(dump) as f:
        profile = [float(v) for v in f.read().split()]
    return values, profile


def main():
    source, probe, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    grid = os.path.join(work, "cyvr.asc")
    subprocess.run(["/usr/bin/python3", os.path.join(source, "tools", "dem_from_npz.py"), "topobathy", TOPOBATHY,
                    grid], check=True, capture_output=True, timeout=120)
    failures = []
    cases = [
        # the README's run: CYVR's ground station to an aircraft at 900 m over Vancouver Island
        ("readme", ["--tx", "49.19,-123.18,10", "--rx", "49.6,-124.4,900", "--freq", "121.7"], 121.7, 1),
        # 150 km over the Strait of Georgia and the island's mountains, low, at 118 and 400 MHz
        ("long118", ["--tx", "49.19,-123.18,10", "--rx", "49.95,-124.85,300", "--freq", "118"], 118.0, 1),
        ("long400", ["--tx", "49.19,-123.18,10", "--rx", "49.95,-124.85,300", "--freq", "400", "--type", "3"],
         400.0, 3),
    ]
    for name, args, f, kind in cases:
        values, profile = run_probe(probe, grid, work, name, args)
        distance = float(values["distance-km"]) * 1000.0
        # The profile ends at both stations.
        if abs(profile[0] * profile[1] - distance) > 0.01:
            failures.append("%s: profile of %.2f m for a path of %.2f m" % (name, profile[0] * profile[1], distance))
        hr, ht = float(values["rx-height-m"]), float(values["tx-height-m"])
        first, last = (hr, ht) if kind in (3, 4) else (ht, hr)
        loss, text, number, hz, err, s = ref.itm_point_to_point(profile, first, last, 15.0, 0.005, 301.0, f, 5, 1,
                                                                0.9, 0.9)
        got_loss = float(values["terrain-attenuation-db"])
        if abs(got_loss - loss) > 0.01:
            failures.append("%s: loss %.2f, the reference %.4f" % (name, got_loss, loss))
        if values["prop-mode"] != text or int(values["mode-number"]) != number:
            failures.append("%s: mode %s (%s), the reference %s (%d)"
                            % (name, values["prop-mode"], values["mode-number"], text, number))
        got_hz = [float(v) * 1000.0 for v in values["horizons-km"].split()]
        if any(abs(a - b) > 1.0 for a, b in zip(got_hz, hz)):
            failures.append("%s: horizons %s, the reference %s" % (name, got_hz, hz))
        budget = float(values["link-budget-db"])
        margin = float(values["margin-db"])
        if abs(margin - (budget - got_loss)) > 0.011:
            failures.append("%s: margin %.2f is not budget %.2f less loss %.2f" % (name, margin, budget, got_loss))
        print("%s: %.1f km, %s, loss %.2f dB (reference %.2f), margin %.2f dB"
              % (name, distance / 1000, text, got_loss, loss, margin))
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    main()
