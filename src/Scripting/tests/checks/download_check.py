#!/usr/bin/env python3
"""Runs the download example against Python's file server on 127.0.0.1 and a free port.

download_check.py <cmake> <ember_check_run.cmake> <vanesim> <source root> <expected> <work>
Serves this folder, waits for the server's ready line, then runs the example as
ember_check does, with the address of the served file and enough frames for the transfer.
"""
import subprocess
import sys

cmake, runner, vanesim, root, expected, work = sys.argv[1:7]
folder = root + "/src/Scripting/tests/checks"
server = subprocess.Popen(
    [sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder, "0"],
    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
try:
    line = server.stdout.readline()  # "Serving HTTP on 127.0.0.1 port N (http://...) ..."
    port = line.split(" port ")[1].split()[0]
    url = "http://127.0.0.1:%s/download_payload.txt" % port
    args = "--prop:/ember/httpcheck/url=" + url
    result = subprocess.run([cmake, "-DVANESIM=" + vanesim, "-DPROGRAM=" + root + "/data/Ember/Examples/download.emb",
                             "-DARGS=" + args, "-DMAX_FRAMES=120", "-DSOURCE_ROOT=" + root, "-DEXPECTED=" + expected,
                             "-DWORK=" + work, "-P", runner])
    sys.exit(result.returncode)
finally:
    server.terminate()
    server.wait()
