#!/usr/bin/env python3
"""A traffic display on the far end of a FLARM link, for the tests: it connects to the
unit's TCP port on 127.0.0.1, asks for the range, sets it to 3000 m, asks for a key the
unit does not know, then reads one whole traffic report. Every line it receives must pass
python3-nmea2's checksum test.

  flarm_peer.py PORT

Prints "connected", then "reply LINE" for each answer, "traffic LINE" for the lines of the
report, "checked N" (the lines received, all good) and "end".
"""
import socket
import sys

import pynmea2


def with_checksum(body):
    total = 0
    for ch in body[1:]:
        total ^= ord(ch)
    return ("%s*%02X\r\n" % (body, total)).encode("ascii")


def main():
    port = int(sys.argv[1])
    link = socket.create_connection(("127.0.0.1", port), timeout=60)
    print("connected", flush=True)
    lines = link.makefile("rb")
    checked = 0

    def next_line():
        nonlocal checked
        raw = lines.readline()
        if not raw:
            raise SystemExit("the unit closed the link")
        line = raw.decode("ascii").rstrip("\r\n")
        pynmea2.parse(line, check=True)
        checked += 1
        return line

    for request in ["$PFLAC,R,RANGE", "$PFLAC,S,RANGE,3000", "$PFLAC,R,NOSUCHKEY"]:
        link.sendall(with_checksum(request))
        while True:
            line = next_line()
            if line.startswith("$PFLAC,"):
                print("reply", line, flush=True)
                break
    # A report is its PFLAA lines, then PFLAU: the one under way is let go by.
    while not next_line().startswith("$PFLAU"):
        pass
    while True:
        line = next_line()
        if line.startswith("$PFLAA") or line.startswith("$PFLAU"):
            print("traffic", line)
        if line.startswith("$PFLAU"):
            break
    print("checked", checked)
    print("end", flush=True)
    link.close()


main()
