#!/usr/bin/env python3
"""A multiplayer peer for the manager tests, on 127.0.0.1 only.

  mp_peer.py listen COUNT LAT LON ALT_M CALLSIGN
      binds a port the system gives out, prints "ready PORT", takes COUNT datagrams there
      and checks each one's header, length, callsign
      and position (the earth-centred doubles at 144, 152 and 160 against GeographicLib's
      CartConvert of LAT LON ALT_M, within 1 mm); prints "ok COUNT" or the first fault.
  mp_peer.py send PORT FROM KIND...
      sends one crafted datagram per KIND from the address FROM to 127.0.0.1:PORT, then
      prints "sent". Kinds: short (231 bytes), exact:CALLSIGN (232 bytes), nan:CALLSIGN,
      badmagic, text-past-end:CALLSIGN, chat:CALLSIGN:TEXT.
"""
import socket
import struct
import subprocess
import sys


def header(msg_id, length, callsign, magic=b"QXVN"):
    return magic + struct.pack(">IIIhhI", 0x00010001, msg_id, length, 0, 100, 0) + callsign.encode()[:7].ljust(8, b"\0")


def position(callsign, x=4180483.8809, y=851795.5480, z=4725999.7687, props=b""):
    body = b"Aircraft/petrel/Models/petrel.xml".ljust(96, b"\0")
    body += struct.pack(">dd", 10.0, 0.1) + struct.pack(">ddd", x, y, z)
    body += struct.pack(">15f", *([0.0] * 15)) + struct.pack(">I", 0x1FACE002)
    length = 32 + len(body) + len(props)
    return header(7, length, callsign) + body + props


def crafted(kind):
    name, _, rest = kind.partition(":")
    if name == "short":
        data = bytearray(position("SHORT")[:231])
        struct.pack_into(">I", data, 12, 231)
        return bytes(data)
    if name == "exact":
        return position(rest)
    if name == "nan":
        return position(rest, y=float("nan"))
    if name == "badmagic":
        return b"XXXX" + position("BAD")[4:]
    if name == "text-past-end":
        # a float, then a short text whose length (200) runs past the datagram's end
        props = struct.pack(">If", 10200, 1.25) + struct.pack(">HH", 10100, 200) + b"abcd"
        return position(rest, props=props)
    if name == "chat":
        callsign, _, text = rest.partition(":")
        return header(1, 288, callsign) + text.encode()[:255].ljust(256, b"\0")
    raise SystemExit("unknown kind " + kind)


def listen(count, lat, lon, alt, callsign):
    ref = subprocess.run(["CartConvert", "-p", "4"], input="%s %s %s\n" % (lat, lon, alt),
                         capture_output=True, text=True, check=True).stdout.split()
    ref = [float(v) for v in ref]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(30)
    print("ready %d" % s.getsockname()[1], flush=True)
    for i in range(count):
        data = s.recv(2048)
        magic, version, msg_id, length = struct.unpack_from(">4sIII", data, 0)
        if data[:12] != b"QXVN\x00\x01\x00\x01\x00\x00\x00\x07":
            return print("bad start %d %s" % (i, data[:12].hex()), flush=True)
        if length != len(data):
            return print("bad length %d: field %d, datagram %d" % (i, length, len(data)), flush=True)
        if data[24:32] != callsign.encode().ljust(8, b"\0"):
            return print("bad callsign %d %r" % (i, data[24:32]), flush=True)
        xyz = struct.unpack_from(">ddd", data, 144)
        if any(abs(a - b) > 0.001 for a, b in zip(xyz, ref)):
            return print("bad position %d %r against %r" % (i, xyz, ref), flush=True)
    print("ok %d" % count, flush=True)


def send(port, source, kinds):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    for kind in kinds:
        s.sendto(crafted(kind), ("127.0.0.1", port))
    print("sent", flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "listen":
        listen(int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6])
    else:
        send(int(sys.argv[2]), sys.argv[3], sys.argv[4:])
