#!/usr/bin/env python3
"""Makes data/Sounds/radionoise.wav, the hiss a communication radio mixes under a weak
station: two seconds of seeded noise, low-passed a little so that it sounds like a receiver's
audio stage rather than pure white noise, 16-bit mono at 22050 Hz, faded in and out over a
few milliseconds at the ends so that the radio can loop it without a click.

Run: python3 tools/make_radio_noise.py [--check] [FILE]   (FILE: data/Sounds/radionoise.wav)
With --check nothing is written; the exit status says whether the file is current.
"""
import io
import os
import random
import struct
import sys
import wave

RATE = 22050
SECONDS = 2
SEED = 1090
AMPLITUDE = 0.35  # of full scale
SMOOTHING = 0.45  # one-pole low-pass coefficient
FADE = 64  # samples at each end


def samples():
    rng = random.Random(SEED)
    count = RATE * SECONDS
    out = []
    y = 0.0
    for i in range(count):
        y += SMOOTHING * (rng.uniform(-1.0, 1.0) - y)
        gain = min(1.0, i / FADE, (count - 1 - i) / FADE)
        out.append(int(round(y * gain * AMPLITUDE * 2 * 32767)))
    return [max(-32768, min(32767, v)) for v in out]


def wav_bytes():
    buffer = io.BytesIO()
    with wave.open(buffer, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack("<%dh" % (RATE * SECONDS), *samples()))
    return buffer.getvalue()


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    target = args[0] if args else os.path.join(os.path.dirname(__file__), "..", "data", "Sounds", "radionoise.wav")
    data = wav_bytes()
    if check:
        try:
            with open(target, "rb") as f:
                current = f.read() == data
        except OSError:
            current = False
        if not current:
            print("%s is not current: run tools/make_radio_noise.py" % target, file=sys.stderr)
        return 0 if current else 1
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    with open(target + ".tmp", "wb") as f:
        f.write(data)
    os.replace(target + ".tmp", target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
