#!/usr/bin/env python3
"""Speaks the avionics units' word samples: the ground proximity computer's with Flite
(Debian's flite program, its built-in voice) into FOLDER (data/Sounds/mk-viii by default),
or with --tcas the traffic unit's with espeak-ng's female English voice (en+f3) into FOLDER
(data/Sounds/tcas/female by default): one WAV file per word of the unit's voice table, named
as the unit loads them (word + ".wav"). The files are made at build time and not kept in the
repository.

Run: python3 tools/make_callouts.py [--tcas] [--check] [--stamp FILE] [FOLDER]
With --check nothing is written; the exit status says whether every word's file exists.
With --stamp the file is touched once every word is there (for the build's dependency).
"""
import os
import shutil
import subprocess
import sys
import tempfile

# word -> what Flite is asked to say
WORDS = {
    "application-data-base-failed": "application data base failed",
    "bank-angle": "bank angle",
    "bank-angle-inop": "bank angle inop",
    "callouts-inop": "callouts inop",
    "configuration-type-invalid": "configuration type invalid",
    "dont-sink": "don't sink",
    "500-above": "five hundred above",
    "glideslope": "glide slope",
    "glideslope-inop": "glide slope inop",
    "gpws-inop": "G P W S inop",
    "retard": "retard",
    "minimums": "minimums",
    "100-above": "one hundred above",
    "pull-up": "pull up",
    "sink-rate": "sink rate",
    "terrain": "terrain",
    "too-low-flaps": "too low flaps",
    "too-low-gear": "too low gear",
    "too-low-terrain": "too low terrain",
    "altitude-2500": "twenty five hundred",
    "altitude-1000": "one thousand",
    "altitude-500": "five hundred",
    "altitude-400": "four hundred",
    "altitude-300": "three hundred",
    "altitude-200": "two hundred",
    "altitude-100": "one hundred",
    "altitude-50": "fifty",
    "altitude-40": "forty",
    "altitude-30": "thirty",
    "altitude-20": "twenty",
    "altitude-10": "ten",
}


TCAS_WORDS = {
    "traffic": "traffic",
    "clear": "clear of conflict",
    "climb": "climb",
    "climb_now": "climb now",
    "climb_crossing": "climb, crossing climb",
    "increase_climb": "increase climb",
    "descend": "descend",
    "descend_now": "descend now",
    "descend_crossing": "descend, crossing descend",
    "increase_descent": "increase descent",
    "adjust_vertical_speed": "adjust vertical speed",
    "maintain_vertical_speed": "maintain vertical speed",
    "monitor_vertical_speed": "monitor vertical speed",
    "level_off": "level off",
    "test_ok": "TCAS system test OK",
    "test_fail": "TCAS system test fail",
}


def speak(text, out, tcas=False):
    """The speech of `text` written to `out` through a temporary file and a rename."""
    folder = os.path.dirname(out)
    fd, tmp = tempfile.mkstemp(suffix=".wav", dir=folder)
    os.close(fd)
    try:
        if tcas:
            command = ["espeak-ng", "-v", "en+f3", "-w", tmp, text]
        else:
            command = ["flite", "-t", text, "-o", tmp]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        os.replace(tmp, out)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)


def main(argv):
    check = "--check" in argv
    tcas = "--tcas" in argv
    stamp = None
    args = []
    i = 0
    while i < len(argv):
        if argv[i] in ("--check", "--tcas"):
            pass
        elif argv[i] == "--stamp" and i + 1 < len(argv):
            i += 1
            stamp = argv[i]
        else:
            args.append(argv[i])
        i += 1
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    words = TCAS_WORDS if tcas else WORDS
    default = os.path.join(root, "data", "Sounds", "tcas", "female") if tcas else os.path.join(root, "data", "Sounds", "mk-viii")
    folder = args[0] if args else default
    missing = [w for w in words if not os.path.isfile(os.path.join(folder, w + ".wav"))]
    if check:
        for w in missing:
            print("missing: " + os.path.join(folder, w + ".wav"))
        return 1 if missing else 0
    program = "espeak-ng" if tcas else "flite"
    if shutil.which(program) is None:
        print("make_callouts.py: %s is not installed (make deps)" % program, file=sys.stderr)
        return 1
    os.makedirs(folder, exist_ok=True)
    for w, text in words.items():
        speak(text, os.path.join(folder, w + ".wav"), tcas)
    if stamp:
        with open(stamp, "w") as f:
            f.write("%d words\n" % len(words))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
