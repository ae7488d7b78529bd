#!/usr/bin/env python3
"""The outside flight computer of the link tests, on 127.0.0.1 only.

First line: its UDP port. Prints the first ground-elevation datagram as "ground <value>"
(little-endian double); answers with two 472-byte states (geodetic latitude 0.1 and 0.2
rad) and a 471-byte one (0.3), then prints "sent".
"""

import socket
import struct


def state(lat_rad, size=472):
    record = bytearray(size)
    struct.pack_into("<d", record, 24, 2000.0)      # altitude, feet
    if size >= 96:
        struct.pack_into("<dd", record, 80, lat_rad, 0.25)  # geodetic latitude, longitude
    struct.pack_into("<d", record, 208, 65.5)       # throttle: half of 131
    return bytes(record)


def main():
    link = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    link.bind(("127.0.0.1", 0))
    print(link.getsockname()[1], flush=True)
    data, sender = link.recvfrom(64)
    print("ground", len(data), struct.unpack("<d", data)[0], flush=True)
    for lat in (0.1, 0.2):
        link.sendto(state(lat), sender)
    link.sendto(state(0.3, 471), sender)
    print("sent", flush=True)
    link.recvfrom(64)  # wait for the end of the test


if __name__ == "__main__":
    main()
