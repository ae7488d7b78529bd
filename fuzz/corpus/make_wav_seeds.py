#!/usr/bin/env python3
"""Writes the seeds of the wav_reader target: short WAV files of a 440 Hz tone in every
encoding the reader takes (8- and 16-bit PCM, mono and stereo, mu-law, IMA ADPCM), one with
an extra chunk, one cut short and one gzip-compressed."""
import gzip, math, os, struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wav_reader")
os.makedirs(here, exist_ok=True)


def riff(fmt, data, extra=b""):
    chunks = b"fmt " + struct.pack("<I", len(fmt)) + fmt + extra + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks


def fmt(tag, channels, rate, bits, align, extra=b""):
    body = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    return body + (struct.pack("<H", len(extra)) + extra if tag != 1 else b"")


tone = [int(12000 * math.sin(2 * math.pi * 440 * i / 8000)) for i in range(64)]
pcm16 = b"".join(struct.pack("<h", s) for s in tone)
pcm8 = bytes((s >> 8) + 128 for s in tone)
files = {
    "pcm16_mono.wav": riff(fmt(1, 1, 8000, 16, 2), pcm16),
    "pcm16_stereo.wav": riff(fmt(1, 2, 8000, 16, 4), pcm16),
    "pcm8_mono.wav": riff(fmt(1, 1, 8000, 8, 1), pcm8),
    "mulaw.wav": riff(fmt(7, 1, 8000, 8, 1), bytes((i * 37) & 0xFF for i in range(64))),
    "ima_adpcm.wav": riff(fmt(0x11, 1, 8000, 4, 36, struct.pack("<H", 65)),
                          struct.pack("<hBB", 0, 0, 0) + bytes(range(32))),
    "ima_adpcm_stereo.wav": riff(fmt(0x11, 2, 8000, 4, 72, struct.pack("<H", 65)),
                                 struct.pack("<hBBhBB", 0, 0, 0, 0, 0, 0) + bytes(range(64))),
    "list_chunk.wav": riff(fmt(1, 1, 8000, 16, 2), pcm16, b"LIST" + struct.pack("<I", 4) + b"INFO"),
}
files["cut.wav"] = files["pcm16_mono.wav"][:60]
for name, body in files.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(body)
with open(os.path.join(here, "pcm16_mono.wav.gz"), "wb") as f:
    f.write(gzip.compress(files["pcm16_mono.wav"], mtime=0))
