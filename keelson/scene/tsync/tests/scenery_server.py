#!/usr/bin/env python3
"""The tests' scenery server: Python's file server for FOLDER on 127.0.0.1 and a free port,
which it prints first; every request's method and path goes to LOG, one line each."""
import functools
import http.server
import sys

folder, log = sys.argv[1], sys.argv[2]


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        with open(log, "a") as f:
            f.write("%s %s %s\n" % (self.command, self.path, args[1] if len(args) > 1 else "-"))


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=folder))
print(server.server_address[1], flush=True)
server.serve_forever()
