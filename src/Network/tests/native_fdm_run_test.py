#!/usr/bin/env python3
"""Two copies of the simulator fly one aircraft over native flight-dynamics packets.

The first copy sends its packets over UDP on 127.0.0.1 to this script, which decodes them
with struct in network order (408 bytes, version 24, latitude and longitude in radians) and
passes them on to the second copy. The second copy, with the null flight model, applies them
and sends its own packets back: its position must become the first one's.
"""
import math
import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time

vanesim = sys.argv[1]
SIZE = 408
HEAD = struct.Struct(">I4xddd")  # version, longitude, latitude, altitude


def udp_socket():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    return s


def decode(packet):
    assert len(packet) == SIZE, len(packet)
    version, lon, lat, alt = HEAD.unpack_from(packet)
    assert version == 24, version
    return lon, lat, alt


# Each copy has its own home folder: a home folder is held by one copy at a time.
def run(home, *args):
    env = dict(os.environ, HOME=home)
    return subprocess.Popen([vanesim, "--disable-gui", *args], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    from_first = udp_socket()
    from_second = udp_socket()
    probe = udp_socket()
    second_in = probe.getsockname()[1]
    probe.close()
    to_second = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

    with tempfile.TemporaryDirectory() as first_home, tempfile.TemporaryDirectory() as second_home:
        first = run(first_home, "--lat=37.5", "--lon=-122.25",
                    "--native-fdm=socket,out,30,127.0.0.1,%d,udp" % from_first.getsockname()[1])
        second = run(second_home, "--fdm=null", "--lat=10", "--lon=10",
                     "--native-fdm=socket,in,30,127.0.0.1,%d,udp" % second_in,
                     "--native-fdm=socket,out,30,127.0.0.1,%d,udp" % from_second.getsockname()[1])
        try:
            deadline = time.monotonic() + 120
            sent = []
            checked_first = False
            while time.monotonic() < deadline:
                ready, _, _ = select.select([from_first, from_second], [], [], 5)
                for s in ready:
                    packet = s.recv(2048)
                    lon, lat, _ = decode(packet)
                    if s is from_first:
                        if not checked_first:
                            # Radians of the start position, to single precision.
                            assert abs(lat - math.radians(37.5)) < 1e-5, lat
                            assert abs(lon - math.radians(-122.25)) < 1e-5, lon
                            checked_first = True
                        sent.append((lon, lat))
                        to_second.sendto(packet, ("127.0.0.1", second_in))
                    # The degrees the second copy stores and the radians it sends differ
                    # from the first's radians by the rounding of the two factors (a few
                    # parts in 10^7).
                    elif any(abs(lat - b) < 1e-6 and abs(lon - a) < 1e-6 for a, b in sent):
                        print("ok: the second copy follows the first")
                        return 0
            print("the second copy never took the first one's position", file=sys.stderr)
            return 1
        finally:
            for p in (first, second):
                p.terminate()
                try:
                    p.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


if __name__ == "__main__":
    sys.exit(main())
