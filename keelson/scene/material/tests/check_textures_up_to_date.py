#!/usr/bin/env python3
"""Checks that the committed textures are what tools/make_textures.py draws today: runs it
into a temporary folder and compares every file's pixels (the decompressed image data, so
another zlib's packing does not matter) with the file under the data folder.

    check_textures_up_to_date.py TOOLS_DIR DATA_TEXTURES_DIR
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def pixels(path):
    with open(path, "rb") as f:
        data = f.read()
    if not path.endswith(".png"):
        return None, data
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    return header, zlib.decompress(idat)


def main():
    tools, textures = sys.argv[1], sys.argv[2]
    stale = []
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.executable, os.path.join(tools, "make_textures.py"), out], check=True)
        for folder, _, files in os.walk(out):
            for name in files:
                made = os.path.join(folder, name)
                committed = os.path.join(textures, os.path.relpath(made, out))
                if not os.path.exists(committed) or pixels(made) != pixels(committed):
                    stale.append(os.path.relpath(made, out))
    if stale:
        print("textures differ from tools/make_textures.py (run it on data/Textures):", " ".join(sorted(stale)))
        return 1
    print("textures up to date")
    return 0


sys.exit(main())
