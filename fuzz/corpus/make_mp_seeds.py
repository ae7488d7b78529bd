#!/usr/bin/env python3
"""Writes the seeds of the mp_messages target: multiplayer datagrams in network order, a
position message of each protocol version with property entries of every form, the older
layout whose properties start at offset 228, a chat message and a retired message id."""
import os, struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mp_messages")
os.makedirs(here, exist_ok=True)


def header(msg_id, length, callsign):
    return b"QXVN" + struct.pack(">IIIhhI", 0x00010001, msg_id, length, 0, 100, 0) + callsign.ljust(8, b"\0")


def position(callsign, props, pad=0x1FACE002, model=b"Aircraft/petrel/Models/petrel.xml", cut=0):
    body = model.ljust(96, b"\0") + struct.pack(">dd", 10.0, 0.1)
    body += struct.pack(">ddd", 4180483.8809, 851795.5480, 4725999.7687)
    body += struct.pack(">3f", 0.1, 0.2, 0.3) + struct.pack(">12f", *([0.5] * 12))
    if cut:
        body = body[:-4] + props  # the older layout: the pad word is the first entry
    else:
        body += struct.pack(">I", pad) + props
    return header(7, 32 + len(body), callsign) + body


v2 = b"".join([
    struct.pack(">HH", 100, 16383),                      # short normalised float
    struct.pack(">HH", 120, 2),                          # launch-bar state
    struct.pack(">HH", 10100, 5) + b"hello",             # short text, next entry unaligned
    struct.pack(">HH", 10500, 0xFFF9),                   # short int
    struct.pack(">II", 11000, 0b101),                    # bool block
    struct.pack(">If", 10200, 2.5),                      # full float
    struct.pack(">Ii", 10300, -4),                       # full int
    struct.pack(">HH", 13000, 3),                        # fallback model index
])
v1 = b"".join([
    struct.pack(">If", 300, 95.5),
    struct.pack(">II", 10101, 2) + struct.pack(">4i", ord("a"), ord("b"), 0, 0),  # long text
    struct.pack(">II", 10102, 0),
])
old = struct.pack(">If", 10200, 1.5) + struct.pack(">Ii", 10300, 9)
seeds = {
    "position_v2.bin": position(b"ALPHA", v2),
    "position_v1.bin": position(b"BRAVO", v1, pad=0),
    "position_old_layout.bin": position(b"OLD", old, cut=1),
    "position_bare.bin": position(b"EXACT", b""),
    "position_dots.bin": position(b"UP", b"", model=b"Aircraft/../../x.xml"),
    "chat.bin": header(1, 288, b"ALPHA") + b"hello there".ljust(256, b"\0"),
    "retired_id.bin": header(3, 32, b"R") + b"\0" * 4,
}
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
