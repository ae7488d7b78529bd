#!/usr/bin/env python3
"""Makes the petrel's sound files in data/Aircraft/petrel/Sounds, 16-bit mono at 22050 Hz,
each from seeded arithmetic so that every run writes the same bytes:

  engine.wav  one second of a four-cylinder engine's firing pulses (40 Hz at the file's
              pitch) with a little roughness; loops without a click (whole cycles)
  wind.wav    two seconds of low-passed noise, faded at the ends so that it loops smoothly
  click.wav   a 40 ms damped knock (gear lever, switches)
  flaps.wav   one second of an electric motor's whine (200 Hz and its harmonics)

Run: python3 tools/make_petrel_sounds.py [--check] [FOLDER]
With --check nothing is written; the exit status says whether the files are current.
"""
import io
import math
import os
import random
import struct
import sys
import wave

RATE = 22050


def engine():
    rng = random.Random(1201)
    out = []
    for i in range(RATE):
        t = i / RATE
        phase = (t * 40.0) % 1.0
        pulse = math.exp(-phase * 9.0) * math.sin(2 * math.pi * 160 * t)
        body = 0.5 * math.sin(2 * math.pi * 40 * t) + 0.25 * math.sin(2 * math.pi * 80 * t)
        out.append(0.45 * (0.6 * pulse + 0.4 * body) + 0.03 * (rng.random() - 0.5))
    return out


def wind():
    rng = random.Random(1202)
    count = 2 * RATE
    out, y = [], 0.0
    for i in range(count):
        y += 0.08 * ((rng.random() - 0.5) - y)
        fade = min(1.0, i / 512, (count - 1 - i) / 512)
        out.append(2.5 * y * fade)
    return out


def click():
    count = int(0.04 * RATE)
    return [0.8 * math.exp(-i / 90.0) * math.sin(2 * math.pi * 900 * i / RATE) for i in range(count)]


def flaps():
    out = []
    for i in range(RATE):
        t = i / RATE
        out.append(0.25 * math.sin(2 * math.pi * 200 * t) + 0.12 * math.sin(2 * math.pi * 400 * t)
                   + 0.06 * math.sin(2 * math.pi * 600 * t))
    return out


FILES = {"engine.wav": engine, "wind.wav": wind, "click.wav": click, "flaps.wav": flaps}


def wav_bytes(values):
    buffer = io.BytesIO()
    with wave.open(buffer, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", max(-32767, min(32767, int(round(v * 32767))))) for v in values))
    return buffer.getvalue()


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    folder = args[0] if args else os.path.join(os.path.dirname(__file__), "..", "data", "Aircraft", "petrel",
                                               "Sounds")
    current = True
    for name, make in FILES.items():
        path = os.path.join(folder, name)
        data = wav_bytes(make())
        if check:
            try:
                with open(path, "rb") as f:
                    current &= f.read() == data
            except OSError:
                current = False
            continue
        os.makedirs(folder, exist_ok=True)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)
    return 0 if current else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
