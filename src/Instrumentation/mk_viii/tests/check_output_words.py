#!/usr/bin/env python3
"""Runs the petrel's ground proximity computer in instrument-probe, booted and silent, then
decodes its two status words bit by bit and checks each bit against the output it reports.

  egpws-alert-discrete-2: 11 glideslope-cancel, 12 gpws-alert, 13 gpws-warning, 14 gpws-inop,
                          16 audio-on, 24 tad-inop, 25 any fault, 27 always set
  egpwc-alert-discrete-3: 11 modes 1-4 inputs invalid, 12 mode 5 inputs invalid,
                          13 mode 6 inputs invalid, 14 bank angle inputs invalid, 16 tad-inop,
                          17 and 18 always set

Run: check_output_words.py PROBE INSTRUMENTATION_FILE
"""
import subprocess
import sys

DISCRETES = ["glideslope-cancel", "gpws-alert", "gpws-warning", "gpws-inop", "audio-on", "tad-inop"]
WORD2 = {11: "glideslope-cancel", 12: "gpws-alert", 13: "gpws-warning", 14: "gpws-inop", 16: "audio-on",
         24: "tad-inop", 25: "any fault", 27: "always"}
WORD3 = {11: "modes 1-4 inputs", 12: "mode 5 inputs", 13: "mode 6 inputs", 14: "bank angle inputs",
         16: "tad-inop", 17: "always", 18: "always"}


def main(probe, instruments):
    base = "/instrumentation/mk-viii/outputs/"
    printed = [base + "arinc429/egpws-alert-discrete-2", base + "arinc429/egpwc-alert-discrete-3"]
    printed += [base + "discretes/" + d for d in DISCRETES]
    out = subprocess.run([probe, "--instruments", instruments,
                          "--set", "/systems/electrical/outputs/mk-viii=28",
                          "--set", "/instrumentation/mk-viii/serviceable=true",
                          "--steps", "600", "--print", ",".join(printed)],
                         check=True, capture_output=True, text=True).stdout.strip().splitlines()[-1].split()
    word2, word3 = int(out[0]), int(out[1])
    discretes = {d: out[2 + i] == "true" for i, d in enumerate(DISCRETES)}
    failures = []
    for bit in range(32):
        value = bool(word2 >> bit & 1)
        name = WORD2.get(bit)
        if name == "always":
            expected = True
        elif name in ("any fault", None):
            expected = False  # a healthy unit, or an unused bit
        else:
            expected = discretes[name]
        if value != expected:
            failures.append("egpws-alert-discrete-2 bit %d (%s) is %d" % (bit, name or "unused", value))
    for bit in range(32):
        value = bool(word3 >> bit & 1)
        name = WORD3.get(bit)
        if name == "always":
            expected = True
        elif name == "tad-inop":
            expected = discretes["tad-inop"]
        else:
            expected = False  # no input fault, or an unused bit
        if value != expected:
            failures.append("egpwc-alert-discrete-3 bit %d (%s) is %d" % (bit, name or "unused", value))
    print("egpws-alert-discrete-2 = 0x%x, egpwc-alert-discrete-3 = 0x%x" % (word2, word3))
    for f in failures:
        print(f)
    if not failures:
        print("output words passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
