#!/usr/bin/env python3
"""Writes the seeds of the native_packets target: flight-dynamics packets (version 24, 408
bytes) in host and network order, flight-computer state records (472 bytes, host order),
controls packets (version 27, 744 bytes) in both orders and a GUI packet (version 8, 112
bytes, host order), describing an aircraft in level flight near San Francisco."""
import math, os, struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "native_packets")
os.makedirs(here, exist_ok=True)


def fdm(order):
    p = bytearray(408)
    struct.pack_into(order + "I", p, 0, 24)
    struct.pack_into(order + "ddd", p, 8, math.radians(-122.4), math.radians(37.6), 1000.0)
    struct.pack_into(order + "f", p, 32, 1000.0)  # agl
    struct.pack_into(order + "fff", p, 36, 0.0, 0.05, math.radians(270))  # phi theta psi
    struct.pack_into(order + "ff", p, 48, 0.05, 0.0)  # alpha beta
    struct.pack_into(order + "f", p, 76, 120.0)  # vcas
    struct.pack_into(order + "I", p, 156, 1)  # engines
    struct.pack_into(order + "I", p, 156 + 4 * 25, 2)  # tanks (approximate place)
    return bytes(p)


def ada():
    r = bytearray(472)
    struct.pack_into("<ddd", r, 8, math.radians(-122.4), math.radians(37.6), 0.0)
    struct.pack_into("<d", r, 24, 1000.0)
    struct.pack_into("<ddd", r, 32, math.radians(270), 0.05, 0.0)
    struct.pack_into("<d", r, 64, 20925646.0 + 1000.0)
    struct.pack_into("<d", r, 72, 20925646.0)
    struct.pack_into("<dd", r, 80, math.radians(37.6), math.radians(-122.4))
    struct.pack_into("<d", r, 120, 120.0)
    struct.pack_into("<dddd", r, 208, 90.0, 0.1, 0.0, 0.0)
    struct.pack_into("<i", r, 384, 1)
    return bytes(r)


def ctrls(order):
    p = bytearray(744)
    struct.pack_into(order + "I", p, 0, 27)
    struct.pack_into(order + "ddd", p, 8, 0.1, -0.05, 0.0)  # aileron elevator rudder
    struct.pack_into(order + "III", p, 80, 1, 1, 2)  # flap power, serviceable, engines
    struct.pack_into(order + "dd", p, 160, 0.8, 0.8)  # throttles
    struct.pack_into(order + "I", p, 432, 8)  # tanks
    struct.pack_into("<d", p, 544, 121.5)  # comm, always host order
    struct.pack_into(order + "I", p, 636, 1)  # speed-up
    return bytes(p)


def gui():
    p = bytearray(112)
    struct.pack_into("<I", p, 0, 8)
    struct.pack_into("<dd", p, 8, math.radians(-122.4), math.radians(37.6))
    struct.pack_into("<f", p, 24, 300.0)
    struct.pack_into("<I", p, 52, 4)
    struct.pack_into("<Ii", p, 72, 1700000000, 0)
    struct.pack_into("<ffIfff", p, 84, 110.3, 280.0, 1, 12.0, -3.0, -9999.0)
    return bytes(p)


for name, body in (("fdm_host", b"\x00" + fdm("<")), ("fdm_net", b"\x01" + fdm(">")),
                   ("fdm_old_version", b"\x01" + struct.pack(">I", 23) + fdm(">")[4:]),
                   ("ada_state", b"\x02" + ada()), ("ctrls_host", b"\x03" + ctrls("<")),
                   ("ctrls_net", b"\x04" + ctrls(">")), ("gui", b"\x05" + gui())):
    with open(os.path.join(here, name), "wb") as f:
        f.write(body)
