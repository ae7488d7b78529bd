#!/usr/bin/env python3
"""The far ends of the device protocols, for the tests: a remote joystick that sends its
packets over UDP to 127.0.0.1, and a glass-cockpit display that receives one packet and
reads its fields back with struct.

  joy PORT X Y [X Y ...]         joyclient packets, two little-endian int32 each
  js PORT A0 A1 A2 A3 [...]      jsclient packets, four int32 and 8 unused bytes each
  raw PORT HEX [HEX ...]         datagrams of these bytes as they stand
  opengc                         binds a free port, prints "ready PORT", then the fields
                                 of the first packet as "name=value" lines and "end"
"""
import socket
import struct
import sys

OPENGC_SIZE = 904
# Byte ranges no value goes to: the padding after the version and the unused fields.
OPENGC_UNFILLED = [(4, 16), (72, 80), (200, 208), (232, 240), (306, 344), (504, 536),
                   (600, 632), (664, 768)]


def send(port, packets):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for p in packets:
        s.sendto(p, ("127.0.0.1", port))
    print("sent", flush=True)


def groups(values, n):
    return [values[i:i + n] for i in range(0, len(values), n)]


def opengc():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(60)
    print("ready", s.getsockname()[1], flush=True)
    packet = s.recv(4096)
    print("length=%d" % len(packet))
    if len(packet) == OPENGC_SIZE:
        # Host order, as the packet travels; "=" keeps struct from adding its own padding.
        print("version=%d" % struct.unpack_from("=i", packet, 0))
        for name, offset in [("latitude", 16), ("groundspeed", 96), ("tank0", 768), ("tank1", 776),
                             ("tank2", 784), ("total", 832), ("zero848", 848), ("zero864", 864),
                             ("zero872", 872), ("gear3", 280), ("sea_level", 896)]:
            print("%s=%r" % (name, struct.unpack_from("=d", packet, offset)[0]))
        print("main_wow=%d nose_wow=%d" % struct.unpack_from("=BB", packet, 304))
        nonzero = sum(1 for a, b in OPENGC_UNFILLED for byte in packet[a:b] if byte)
        print("unfilled_nonzero=%d" % nonzero)
    print("end", flush=True)


def main():
    mode = sys.argv[1]
    if mode == "opengc":
        opengc()
        return
    port = int(sys.argv[2])
    values = sys.argv[3:]
    if mode == "joy":
        send(port, [struct.pack("<ii", *map(int, g)) for g in groups(values, 2)])
    elif mode == "js":
        send(port, [struct.pack("<iiii8x", *map(int, g)) for g in groups(values, 4)])
    elif mode == "raw":
        send(port, [bytes.fromhex(v) for v in values])


main()
