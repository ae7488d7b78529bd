#!/usr/bin/env python3
"""A preview server for the tests, on 127.0.0.1 and a free port.

Usage: preview_peer.py LOG_FILE ROOT

Prints its port, appends the path of every request to LOG_FILE (one a line,
flushed before the answer) and answers by the path:
  /503xN/NAME    503 for the first N requests of that path, then ROOT/NAME
  /hold/NAME     ROOT/NAME once the file ROOT/release exists
  /garbage.png   bytes that are no picture
  /huge.png      a valid PNG header claiming 40000 x 40000 pixels
  /endless       an endless body of zeros (no length) as fast as the loopback takes it;
                 once the client closed the connection, the MiB sent are appended to
                 LOG_FILE.closed (one a line)
  /NAME          ROOT/NAME, or 404
Pictures are sent as cacheable for an hour.
"""
import http.server
import os
import struct
import sys
import threading
import time
import zlib

log_file, root = sys.argv[1:3]
counts = {}
lock = threading.Lock()


def huge_png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", 40000, 40000, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b"")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="image/png"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if status == 200:
            self.send_header("Cache-Control", "max-age=3600")
            self.send_header("Last-Modified", "Mon, 01 Jun 2026 00:00:00 GMT")
        self.end_headers()
        self.wfile.write(body)

    def send_file(self, name):
        path = os.path.join(root, os.path.basename(name))
        if not os.path.isfile(path):
            self.send_body(404, b"not found", "text/plain")
            return
        with open(path, "rb") as f:
            self.send_body(200, f.read())

    def do_GET(self):
        with lock:
            counts[self.path] = counts.get(self.path, 0) + 1
            count = counts[self.path]
            with open(log_file, "a") as log:
                log.write(self.path + "\n")
        parts = self.path.split("/")
        if len(parts) == 3 and parts[1].startswith("503x"):
            if count <= int(parts[1][4:]):
                self.send_body(503, b"busy", "text/plain")
            else:
                self.send_file(parts[2])
        elif len(parts) == 3 and parts[1] == "hold":
            while not os.path.exists(os.path.join(root, "release")):
                time.sleep(0.01)
            self.send_file(parts[2])
        elif self.path == "/garbage.png":
            self.send_body(200, b"this is not a picture" * 10)
        elif self.path == "/huge.png":
            self.send_body(200, huge_png())
        elif self.path == "/endless":
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Connection", "close")
            self.end_headers()
            block = b"\0" * (4 << 20)
            sent = 0
            try:
                while True:
                    self.wfile.write(block)
                    sent += len(block)
            except OSError:
                pass
            with lock:
                with open(log_file + ".closed", "a") as log:
                    log.write("%d\n" % (sent >> 20))
            self.close_connection = True
        else:
            self.send_file(self.path)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
