#!/usr/bin/env python3
"""Speaks the ground proximity computer's word samples with Flite (Debian's flite program,
its built-in voice) into FOLDER (data/Sounds/mk-viii by default): one WAV file per word of
the unit's voice table, named as the unit loads them (word + ".wav"). The files are made at
build time and not kept in the repository.

Run: python3 tools/make_callouts.py [--check] [--stamp FILE] [FOLDER]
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


def speak(text, out):
    """Flite's speech of `text` written to `out` through a temporary file and a rename."""
    folder = os.path.dirname(out)
    fd, tmp = tempfile.mkstemp(suffix=".wav", dir=folder)
    os.close(fd)
    try:
        subprocess.run(["flite", "-t", text, "-o", tmp], check=True, stdout=subprocess.DEVNULL)
        os.replace(tmp, out)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)


def main(argv):
    check = "--check" in argv
    stamp = None
    args = []
    i = 0
    while i < len(argv):
        if argv[i] == "--check":
            pass
        elif argv[i] == "--stamp" and i + 1 < len(argv):
            i += 1
            stamp = argv[i]
        else:
            args.append(argv[i])
        i += 1
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folder = args[0] if args else os.path.join(root, "data", "Sounds", "mk-viii")
    missing = [w for w in WORDS if not os.path.isfile(os.path.join(folder, w + ".wav"))]
    if check:
        for w in missing:
            print("missing: " + os.path.join(folder, w + ".wav"))
        return 1 if missing else 0
    if shutil.which("flite") is None:
        print("make_callouts.py: flite is not installed (make deps)", file=sys.stderr)
        return 1
    os.makedirs(folder, exist_ok=True)
    for w, text in WORDS.items():
        speak(text, os.path.join(folder, w + ".wav"))
    if stamp:
        with open(stamp, "w") as f:
            f.write("%d words\n" % len(WORDS))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
