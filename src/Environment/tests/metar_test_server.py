#!/usr/bin/env python3
"""Weather-report stub for the real-weather tests: listens on 127.0.0.1 on a free port,
prints the port on its first line, serves /<STATION>.TXT (a date line and a report) for the
stations below, 404 for others, and /log lists the report requests with their X-TIME."""

import http.server
import time

REPORTS = {
    "KSFO": "KSFO %sZ 28012G20KT 10SM FEW010 SCT200 18/11 A3002",
    "KJFK": "KJFK %sZ 18005KT 1 1/2SM BR OVC003 M01/M02 A2992",
}
REQUESTS = []


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, code, body):
        data = body.encode("utf-8")
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/log":
            self.answer(200, "".join("%s %s\n" % r for r in REQUESTS))
            return
        station = self.path.strip("/").replace(".TXT", "")
        REQUESTS.append((station, self.headers.get("X-TIME", "")))
        if station in REPORTS:
            now = time.gmtime()
            text = time.strftime("%Y/%m/%d %H:%M", now) + "\n" + REPORTS[station] % time.strftime("%d%H%M", now) + "\n"
            self.answer(200, text)
        else:
            self.answer(404, "no such station")


def main():
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
