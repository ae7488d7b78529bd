#!/usr/bin/env python3
"""Writes the seed corpus of the wav_read fuzz target: short WAV files of every encoding the
reader takes (PCM 8 and 16 bits, mono and stereo, mu-law, IMA ADPCM, the extensible
header), one with an odd chunk before the data, a gzip-compressed one and a cut one.
Run from this folder: python3 make_wav_seeds.py"""
import gzip, math, struct

def chunk(tag, body):
    return tag + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")

def wav(fmt_code, channels, rate, block, bits, data, extra=b"", ext=None):
    fmt = struct.pack("<HHIIHH", fmt_code, channels, rate, rate * block, block, bits)
    if ext is not None:
        fmt += struct.pack("<HHIH", 22, bits, 0, ext) + b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
    body = b"WAVE" + chunk(b"fmt ", fmt) + extra + chunk(b"data", data)
    return b"RIFF" + struct.pack("<I", len(body)) + body

tone = [int(8000 * math.sin(2 * math.pi * i / 25)) for i in range(200)]
pcm16 = struct.pack("<%dh" % len(tone), *tone)
pcm8 = bytes((t >> 8) + 128 for t in tone)
ulaw = bytes((i * 37) & 0xFF for i in range(200))
ima_block = struct.pack("<hBB", 0, 20, 0) + bytes((i * 91) & 0xFF for i in range(32))  # 36 bytes
seeds = {
    "pcm16.wav": wav(1, 1, 8000, 2, 16, pcm16),
    "pcm8.wav": wav(1, 1, 8000, 1, 8, pcm8),
    "stereo16.wav": wav(1, 2, 8000, 4, 16, pcm16),
    "ulaw.wav": wav(7, 1, 8000, 1, 8, ulaw),
    "ima.wav": wav(17, 1, 8000, 36, 4, ima_block * 3),
    "ima_stereo.wav": wav(17, 2, 8000, 72, 4, (ima_block[:4] * 2 + ima_block[4:]) * 2),
    "extensible24.wav": wav(0xFFFE, 1, 8000, 3, 24, pcm16[:150], ext=1),
    "list.wav": wav(1, 1, 8000, 2, 16, pcm16, extra=chunk(b"LIST", b"INFOx")),
}
seeds["pcm16.wav.gz"] = gzip.compress(seeds["pcm16.wav"], mtime=0)
seeds["cut.wav"] = seeds["ulaw.wav"][:60]
for name, data in seeds.items():
    with open("wav_read/" + name, "wb") as f:
        f.write(data)
