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
import threading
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
class Copy:
    """A copy of the simulator; its log is read for a channel that could not bind its port."""

    def __init__(self, home, *args):
        self.process = subprocess.Popen([vanesim, "--disable-gui", *args], env=dict(os.environ, HOME=home, AV_HOME=os.path.join(home, "av")),
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.bind_failed = threading.Event()
        threading.Thread(target=self.drain, daemon=True).start()

    def drain(self):
        for line in self.process.stdout:
            if b"bind() failed" in line:
                self.bind_failed.set()

    def end(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def main():
    from_first = udp_socket()
    from_second = udp_socket()
    to_second = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

    with tempfile.TemporaryDirectory() as first_home, tempfile.TemporaryDirectory() as second_home:
        # The second copy's input port is picked here and bound by the copy seconds later, once
        # it has started: a test running beside this one can take it in between. The copy
        # then says its bind failed, and starts again on another port.
        def start_second():
            probe = udp_socket()
            port = probe.getsockname()[1]
            probe.close()
            return port, Copy(second_home, "--fdm=null", "--lat=10", "--lon=10",
                              "--native-fdm=socket,in,30,127.0.0.1,%d,udp" % port,
                              "--native-fdm=socket,out,30,127.0.0.1,%d,udp" % from_second.getsockname()[1])

        first = Copy(first_home, "--lat=37.5", "--lon=-122.25",
                     "--native-fdm=socket,out,30,127.0.0.1,%d,udp" % from_first.getsockname()[1])
        second_in, second = start_second()
        restarts = 0
        try:
            deadline = time.monotonic() + 120
            sent = []
            checked_first = False
            while time.monotonic() < deadline:
                if second.bind_failed.is_set() and restarts < 5:
                    second.end()
                    second_in, second = start_second()
                    restarts += 1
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
            first.end()
            second.end()


if __name__ == "__main__":
    sys.exit(main())
