#!/usr/bin/env python3
"""HTTP server for the client tests: listens on 127.0.0.1 on a free port, prints the
port on its first output line, and answers a few fixed paths until it is terminated."""

import http.server
import sys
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

    def do_GET(self):
        if self.path == "/props.xml":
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
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
