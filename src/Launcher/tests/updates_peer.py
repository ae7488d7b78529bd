#!/usr/bin/env python3
"""Release-information peer of the update-check tests.

    updates_peer.py FOLDER LOG

Python's own file server (http.server, as "python3 -m http.server" runs it) over FOLDER, on
127.0.0.1 and a free port, which it prints on its first output line. Every request is written
to LOG: its request line, then the value of its "Aerovane-Version" header on a line
"Aerovane-Version: ...". Runs until it is terminated."""

import functools
import http.server
import sys

FOLDER, LOG = sys.argv[1], sys.argv[2]


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(LOG, "a") as log:
            log.write("%s\nAerovane-Version: %s\n" % (self.requestline, self.headers.get("Aerovane-Version", "")))
        super().do_GET()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=FOLDER))
print(server.server_address[1], flush=True)
server.serve_forever()
