#!/usr/bin/env python3
"""A replay tape read with the standard library only (gzip, struct, XML), apart from the
simulator's own reader, to check what a save writes and what a load replays.

A tape is a gzip stream: a 16-byte header (the little-endian magic 0x11223344, four zero
bytes, then the title's length as a 64-bit count), the title "Aerovane Flight Recorder Tape"
with its 0 byte, then containers of a 32-bit type and a 64-bit size: 1 the meta data and
2 the signals (property-list XML ending in a 0 byte), then one container of type 3 for each of
the high, medium and low resolution buffers. A raw data container's size counts record-size
bytes a frame, while each frame holds its 8-byte time stamp and then the record (and, on a
multiplayer tape, a 64-bit message count and each message with its 64-bit length).

A record holds the double, float, int, int16 and int8 signals in that order, then a bit field
of the bools (bit i mod 8 of byte i div 8, least significant first); the record size also
counts 8 bytes that carry no signal.

  tape_reader.py check TAPE|FOLDER
      checks the layout of the tape (the newest in a folder) and prints "tape layout passed".
  tape_reader.py replay FOLDER PROGRAM [ARGUMENT...]
      runs the program with the newest tape of the folder given to --load-tape, printing the
      replayed position every frame from a script, and checks the printed values against the
      tape's frames at the printed replay times; prints "tape replay passed".
"""

import bisect
import gzip
import math
import os
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

MAGIC = 0x11223344
TITLE = b"Aerovane Flight Recorder Tape\0"
META, SIGNALS, RAW = 1, 2, 3
SIZES = {"double": ("<d", 8), "float": ("<f", 4), "int": ("<i", 4), "int16": ("<h", 2), "int8": ("<b", 1)}
ORDER = ["double", "float", "int", "int16", "int8", "bool"]
NAME = re.compile(r"^[A-Za-z0-9_.+-]+-\d{8}-\d{6}\.avtape$")


class TapeError(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, count):
        if self.at + count > len(self.data):
            raise TapeError("the tape ends %d bytes into a field of %d at byte %d"
                            % (len(self.data) - self.at, count, self.at))
        part = self.data[self.at:self.at + count]
        self.at += count
        return part

    def unpack(self, fmt):
        return struct.unpack(fmt, self.take(struct.calcsize(fmt)))


def property_list(text):
    """The XML of a property-list container (its 0 byte removed)."""
    if not text.endswith(b"\0"):
        raise TapeError("a property-list container does not end in a 0 byte")
    return ET.fromstring(text[:-1].decode("utf-8"))


def read_tape(path):
    """The meta data, the signals (type, interpolation, property path) in record order, the record
    size, the multiplayer flag and the three buffers, each a list of (time, values by
    property)."""
    with gzip.open(path, "rb") as f:
        data = f.read()
    r = Reader(data)
    magic, zero, title_length = r.unpack("<IIQ")
    if magic != MAGIC or zero != 0 or title_length != len(TITLE):
        raise TapeError("header %08x %d %d is not a tape's" % (magic, zero, title_length))
    if r.take(title_length) != TITLE:
        raise TapeError("the title is not \"Aerovane Flight Recorder Tape\"")

    def container(expected):
        kind, size = r.unpack("<iQ")
        if kind != expected:
            raise TapeError("container of type %d where %d was expected" % (kind, expected))
        return size

    meta = property_list(r.take(container(META))).find("meta")
    if meta is None:
        raise TapeError("the meta data have no meta node")
    config = property_list(r.take(container(SIGNALS)))
    # Paths as the tree writes them ("/position[0]/altitude-ft[0]"), kept without the 0 indices.
    signals = [(s.findtext("type"), s.findtext("interpolation"), re.sub(r"\[0\]", "", s.findtext("property")))
               for s in config.find("signals").findall("signal")]
    record_size = int(config.findtext("recorder/record-size"))
    if [s[0] for s in signals] != sorted((s[0] for s in signals), key=ORDER.index):
        raise TapeError("the signals are not in record order")
    bools = sum(1 for s in signals if s[0] == "bool")
    packed = sum(SIZES[s[0]][1] for s in signals if s[0] != "bool") + (bools + 7) // 8
    if record_size != packed + 8:
        raise TapeError("record size %d, but the signals take %d bytes and 8 for the time"
                        % (record_size, packed))
    multiplayer = meta.findtext("multiplayer") == "true"

    buffers = []
    for _ in range(3):
        size = container(RAW)
        if size % record_size:
            raise TapeError("a raw data container of %d bytes is no whole number of records" % size)
        frames = []
        for _ in range(size // record_size):
            (time,) = r.unpack("<d")
            record = Reader(r.take(record_size))
            values = {}
            for kind, _, prop in signals:
                if kind != "bool":
                    (values[prop],) = record.unpack(SIZES[kind][0])
            bits = record.take((bools + 7) // 8)
            for i, prop in enumerate(s[2] for s in signals if s[0] == "bool"):
                values[prop] = bool(bits[i // 8] >> (i % 8) & 1)
            if multiplayer:
                (count,) = r.unpack("<Q")
                for _ in range(count):
                    (length,) = r.unpack("<Q")
                    r.take(length)
            frames.append((time, values))
        buffers.append(frames)
    if r.at != len(data):
        raise TapeError("%d bytes follow the last container" % (len(data) - r.at))
    return meta, signals, record_size, buffers


def newest_tape(place):
    if os.path.isfile(place):
        return place
    tapes = [os.path.join(place, n) for n in os.listdir(place) if n.endswith(".avtape")]
    if not tapes:
        raise TapeError("no tape in " + place)
    return max(tapes, key=os.path.getmtime)


def timeline(buffers):
    """Every frame of the three buffers in time order (the coarser buffers hold the older)."""
    return sorted((f for b in buffers for f in b), key=lambda f: f[0])


def check(place):
    path = newest_tape(place)
    if not NAME.match(os.path.basename(path)):
        raise TapeError("the file name %s is not AIRCRAFT-YYYYMMDD-HHMMSS.avtape" % os.path.basename(path))
    meta, signals, record_size, buffers = read_tape(path)
    for name, frames in zip(("high", "medium", "low"), buffers):
        times = [t for t, _ in frames]
        if times != sorted(times) or len(set(times)) != len(times):
            raise TapeError("the %s resolution frames are not in time order" % name)
    frames = timeline(buffers)
    if not frames:
        raise TapeError("the tape holds no frame")
    duration = float(meta.findtext("tape-duration"))
    if abs(duration - (frames[-1][0] - frames[0][0])) > 1e-6:
        raise TapeError("tape-duration %.6f, but the frames span %.6f s" % (duration, frames[-1][0] - frames[0][0]))
    print("%s: %s, %d signals, record size %d, %d + %d + %d frames over %.1f s"
          % (os.path.basename(path), meta.findtext("aircraft-type"), len(signals), record_size,
             len(buffers[0]), len(buffers[1]), len(buffers[2]), duration))
    print("tape layout passed")


def expected_at(frames, times, t, prop):
    """A linear signal at time t, blended between the frames around it as the replay does."""
    i = bisect.bisect_left(times, t)
    if i == 0:
        return frames[0][1][prop]
    if i == len(frames):
        return frames[-1][1][prop]
    (t0, v0), (t1, v1) = frames[i - 1], frames[i]
    ratio = (t - t0) / (t1 - t0) if t1 > t0 else 1.0
    return v0[prop] + (v1[prop] - v0[prop]) * ratio


def replay(folder, program):
    path = newest_tape(folder)
    _, _, _, buffers = read_tape(path)
    frames = timeline(buffers)
    times = [t for t, _ in frames]
    watched = ["/position/latitude-deg", "/position/longitude-deg", "/position/altitude-ft"]
    # Printed from a real-time timer after each frame's replay step: the replay time and what
    # the replay wrote at it.
    script = ('var tapecheck = func { if (getprop("/sim/freeze/replay-state")) print(sprintf("tape-check %.9f'
              + " %.12f" * len(watched) + '", getprop("/sim/replay/time")'
              + "".join(', getprop("%s")' % p for p in watched) + ")); settimer(tapecheck, 0, 1); };"
              " settimer(tapecheck, 0, 1);")
    name = os.path.basename(path)[:-len(".avtape")]
    run = subprocess.run(program + ["--load-tape=" + name, "--prop:/ember/tapecheck/script=" + script],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
    lines = [l.split("tape-check ", 1)[1].split() for l in run.stdout.splitlines() if "tape-check " in l]
    if run.returncode != 0:
        raise TapeError("the replaying run ended with %d:\n%s" % (run.returncode, run.stdout[-3000:]))
    if "Flight recorder tape loaded successfully!" not in run.stdout and not lines:
        raise TapeError("the tape was not replayed:\n" + run.stdout[-3000:])
    tolerance = {"/position/latitude-deg": 1e-9, "/position/longitude-deg": 1e-9, "/position/altitude-ft": 1e-6}
    # Each frame's replay step shows the tape at the replay time, then moves that time on to
    # the next frame's: the values printed after a step belong to the time printed after the
    # step before.
    checked = 0
    for before, fields in zip(lines, lines[1:]):
        t = float(before[0])
        if not (times[0] <= t <= times[-1]) or float(fields[0]) <= t:
            continue
        for prop, text in zip(watched, fields[1:]):
            want = expected_at(frames, times, t, prop)
            if abs(float(text) - want) > tolerance[prop] * max(1.0, abs(want)):
                raise TapeError("at replay time %.6f %s is %s, the tape gives %.12f" % (t, prop, text, want))
        checked += 1
    if checked < 10:
        raise TapeError("only %d replayed frames were printed:\n%s" % (checked, run.stdout[-3000:]))
    print("%d replayed frames of %s (a tape of %.1f s) equal the tape's values" % (checked, name, times[-1] - times[0]))
    print("tape replay passed")


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "check":
            check(argv[2])
        elif len(argv) >= 4 and argv[1] == "replay":
            replay(argv[2], argv[3:])
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except (TapeError, OSError, ET.ParseError, ValueError, struct.error) as e:
        print("tape check failed: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
