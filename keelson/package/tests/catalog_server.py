#!/usr/bin/env python3
"""Catalogue and thumbnail server of the package tests.

    catalog_server.py FOLDER

Listens on 127.0.0.1 on a free port and prints the port on its first output line. Serves
the files of FOLDER; "/code/N/..." answers HTTP status N instead, "/big/N/..." a catalogue
file of N bytes with its length, "/stream/N/..." the same without a length, ended by closing
the connection (both written a block at a time, never held whole). Every GET is written down;
"/log" answers the paths asked so far, one a line (itself not counted), "/clear" forgets
them. Runs until it is terminated."""

import http.server
import os
import sys
import threading

FOLDER = os.path.abspath(sys.argv[1])
LOG = []
LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, body, content_type="application/octet-stream"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def stream(self, size, with_length):
        head = b'<?xml version="1.0"?>\n<PropertyList><id>c</id><version>1.2.*</version>\n<!--'
        tail = b"-->\n</PropertyList>\n"
        block = b" " * 65536
        self.send_response(200)
        self.send_header("Content-Type", "application/xml")
        if with_length:
            self.send_header("Content-Length", str(size))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        try:
            self.wfile.write(head)
            left = size - len(head) - len(tail)
            while left > 0:
                n = min(left, len(block))
                self.wfile.write(block[:n])
                left -= n
            self.wfile.write(tail)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True  # the client stopped reading

    def do_GET(self):
        if self.path == "/log":
            with LOCK:
                body = "".join(p + "\n" for p in LOG).encode()
            self.answer(200, body, "text/plain")
            return
        if self.path == "/clear":
            with LOCK:
                LOG.clear()
            self.answer(200, b"", "text/plain")
            return
        with LOCK:
            LOG.append(self.path)
        parts = self.path.split("/")
        if len(parts) > 2 and parts[1] == "code" and parts[2].isdigit():
            self.answer(int(parts[2]), b"<html>refused</html>", "text/html")
            return
        if len(parts) > 2 and parts[1] in ("big", "stream") and parts[2].isdigit():
            self.stream(int(parts[2]), parts[1] == "big")
            return
        local = os.path.normpath(os.path.join(FOLDER, self.path.split("?")[0].lstrip("/")))
        if not local.startswith(os.path.abspath(FOLDER)) or not os.path.isfile(local):
            self.answer(404, b"<html>not found</html>", "text/html")
            return
        with open(local, "rb") as f:
            self.answer(200, f.read())


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
