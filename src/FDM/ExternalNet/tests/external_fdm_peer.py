#!/usr/bin/env python3
"""The remote flight model of the external-network tests, on 127.0.0.1 only.

First line: "<controls port> <data port for the model> <command port>". Prints every
start-up request as "GET <path>", then, for the first controls datagram, "ctrl <length>
<version>" (network order); answers it with three flight-dynamics packets (latitudes 10,
20 and 30 degrees), a short one and one from 127.0.0.2 (latitude 40), and prints "sent".
"""

import http.server
import math
import socket
import struct
import sys
import threading


def fdm_packet(lat_deg, size=408):
    packet = bytearray(size)
    struct.pack_into("!I", packet, 0, 24)
    struct.pack_into("!ddd", packet, 8, math.radians(-122.0), math.radians(lat_deg), 500.0)
    struct.pack_into("!f", packet, 32, -9999.0)
    return bytes(packet)


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        print("GET " + self.path, flush=True)
        body = b"ok"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    controls = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    controls.bind(("127.0.0.1", 0))
    reserve = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    reserve.bind(("127.0.0.1", 0))
    data_port = reserve.getsockname()[1]
    reserve.close()
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(controls.getsockname()[1], data_port, server.server_address[1], flush=True)

    data, sender = controls.recvfrom(2048)
    print("ctrl", len(data), struct.unpack_from("!I", data, 0)[0], flush=True)
    for lat in (10.0, 20.0, 30.0):
        controls.sendto(fdm_packet(lat), ("127.0.0.1", data_port))
    controls.sendto(fdm_packet(50.0, 100), ("127.0.0.1", data_port))
    try:
        foreign = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        foreign.bind(("127.0.0.2", 0))
        foreign.sendto(fdm_packet(40.0), ("127.0.0.1", data_port))
    except OSError:
        pass
    print("sent", flush=True)
    controls.recvfrom(2048)  # wait for the end of the test


if __name__ == "__main__":
    main()
