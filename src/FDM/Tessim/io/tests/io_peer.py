#!/usr/bin/env python3
"""Peers of the Tessim data-stream tests, on 127.0.0.1 only; each mode that listens prints
its port on the first line and ends by itself (a 10 s limit on every wait).

  io_peer.py tcp-lines N     accept one connection, print the first N lines it sends
  io_peer.py udp-packets N   print N native flight-dynamics datagrams, decoded big-endian
  io_peer.py csv FILE        read a CSV file with the csv module: rows and column counts
"""
import csv
import socket
import struct
import sys


def tcp_lines(count):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(10)
    print(server.getsockname()[1], flush=True)
    conn, _ = server.accept()
    conn.settimeout(10)
    data = b""
    try:
        while data.count(b"\n") < count:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        pass
    for line in data.split(b"\n")[:count]:
        print(line.decode(), flush=True)
    print("END", flush=True)


def udp_packets(count):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(10)
    print(sock.getsockname()[1], flush=True)
    for _ in range(count):
        try:
            data, _ = sock.recvfrom(2048)
        except socket.timeout:
            break
        version, = struct.unpack(">I", data[0:4])
        engines, = struct.unpack(">I", data[120:124])
        rpm = struct.unpack(">4f", data[140:156])
        cht = struct.unpack(">4f", data[204:220])
        alt, = struct.unpack(">d", data[24:32])
        print("len=%d version=%d lon=%s vis=%s time=%s timeval=%d engines=%d rpm=%s cht=%s alt=%.3f" % (
            len(data), version, data[8:16].hex(), data[364:368].hex(), data[356:360].hex(),
            struct.unpack(">I", data[356:360])[0], engines, ",".join("%g" % r for r in rpm),
            ",".join("%.2f" % c for c in cht), alt), flush=True)
    print("END", flush=True)


def csv_file(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    widths = sorted(set(len(r) for r in rows))
    print("rows=%d widths=%s first=%s" % (len(rows), ",".join(map(str, widths)), rows[0][0] if rows else ""))


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "tcp-lines":
        tcp_lines(int(sys.argv[2]))
    elif mode == "udp-packets":
        udp_packets(int(sys.argv[2]))
    elif mode == "csv":
        csv_file(sys.argv[2])
