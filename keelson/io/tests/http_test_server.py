#!/usr/bin/env python3
"""HTTP server for the client tests: listens on 127.0.0.1 on a free port, prints the
port on its first output line, and answers a few fixed paths until it is terminated."""

import hashlib
import http.server
import sys
import time
from xml.sax.saxutils import escape

PROPS = b"""<?xml version="1.0"?>
<PropertyList>
  <station>KSFO</station>
  <wind type="double">12.5</wind>
  <layer n="1"><base-ft type="int">3500</base-ft></layer>
</PropertyList>
"""


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, code, body, content_type="application/xml", extra=None):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def raw(self, data):
        self.wfile.write(data)
        self.close_connection = True

    def do_GET(self):
        # Scripted answers, written byte for byte.
        if self.path == "/continue":
            self.raw(b"HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
                     b"HTTP/1.1 200 OK\r\nX-Foo :  bar \r\n"
                     b"Connection: close\r\nContent-Length: 2\r\n\r\nok")
        elif self.path == "/moved":
            self.raw(b"HTTP/1.1 302 Found\r\nLocation: /final\r\nX-First: a\r\n"
                     b"Content-Length: 0\r\n\r\n")
        elif self.path == "/final":
            self.raw(b"HTTP/1.1 200 OK\r\nX-Second: b\r\nContent-Length: 5\r\n\r\nfinal")
        elif self.path == "/notfound":
            self.raw(b"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope")
        elif self.path == "/flood":
            self.raw(b"HTTP/1.1 200 OK\r\n" + b"X-Pad: " + b"y" * 1000 + b"\r\n" * 1 +
                     b"".join(b"X-Pad%d: %s\r\n" % (i, b"y" * 1000) for i in range(100)) + b"\r\n")
        elif self.path == "/nocolon":
            self.raw(b"HTTP/1.1 200 OK\r\nno colon here\r\nContent-Length: 2\r\n\r\nok")
        elif self.path == "/foldedfirst":
            # The first header line of the answer continues a header that is not there.
            self.raw(b"HTTP/1.1 500 Internal Server Error\r\n folded: 3\r\nContent-Length: 3\r\n\r\nbad")
        elif self.path == "/badstatus":
            self.raw(b"GARBAGE\r\n\r\n")
        elif self.path == "/endless":
            self.raw(b"HTTP/1.1 200 OK\r\n\r\n" + b"z" * 300000)
        elif self.path == "/stall":
            # Headers and a few bytes, then nothing more for longer than any test runs.
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nfew")
            self.wfile.flush()
            time.sleep(120)
            self.close_connection = True
        elif self.path == "/slow":
            pass  # never answers while the test runs; the client cancels
        elif self.path.startswith("http://"):
            # Asked as a proxy: the absolute request line and the credentials come back.
            auth = self.headers.get("Proxy-Authorization")
            if auth is None:
                self.raw(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                         b"Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n")
                return
            body = ("%s\n%s" % (self.requestline, auth)).encode()
            self.answer(200, body, "text/plain")
        elif self.path == "/props.xml":
            self.answer(200, PROPS)
        elif self.path == "/text":
            self.answer(200, b"this is not a property list", "text/plain")
        elif self.path == "/redirect-file":
            self.answer(302, b"", "text/plain", {"Location": "file:///etc/hostname"})
        elif self.path == "/echo-time":
            self.answer(200, ("X-TIME=%s" % self.headers.get("X-TIME", "")).encode("utf-8"), "text/plain")
        elif self.path == "/redirect-props":
            self.answer(302, b"", "text/plain", {"Location": "/props.xml"})
        else:
            self.answer(404, b"<html>not found</html>", "text/html")

    def do_PUT(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        first = self.headers.keys()[0] if self.headers.keys() else ""
        # The first header line this server saw after the ones curl always sends.
        names = [n for n in self.headers.keys() if n.lower() not in ("host", "user-agent", "accept")]
        reply = "%s %d %s" % (hashlib.sha1(body).hexdigest(), len(body), names[0] if names else "")
        self.answer(200, reply.encode(), "text/plain")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        reply = ("<?xml version=\"1.0\"?>\n<PropertyList>\n"
                 "<method>POST</method>\n"
                 "<path>%s</path>\n"
                 "<content-type>%s</content-type>\n"
                 "<body>%s</body>\n"
                 "</PropertyList>\n") % (escape(self.path),
                                         escape(self.headers.get("Content-Type", "")),
                                         escape(body))
        self.answer(200, reply.encode("utf-8"))


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
