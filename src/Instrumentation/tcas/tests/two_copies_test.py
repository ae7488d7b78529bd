#!/usr/bin/env python3
"""Two copies of the simulator on 127.0.0.1 flying at each other: ALPHA north at 6000 ft,
BRAVO 2 nm north of it heading south at the same height, each the other's multiplayer peer.
Each copy's traffic unit marks the other in its /ai/models with a threat level of 1 or more
(peer_check.emb prints it); both runs are then ended.

Run: two_copies_test.py VANESIM
"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
LAT, LON = 37.0, -122.7  # over the sea west of KSFO


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start(vanesim, home, callsign, lat, heading, rx, tx):
    env = dict(os.environ, HOME=home, AV_HOME=os.path.join(home, "av"), ALSOFT_DRIVERS="null")
    return subprocess.Popen(
        [vanesim, "--disable-gui", "--callsign=" + callsign, "--lat=%.6f" % lat, "--lon=%.6f" % LON,
         "--heading=%d" % heading, "--altitude=6000", "--vc=120", "--trim", "--max-frames=100000",
         "--prop:/sim/time/fixed-dt-sec=0.016666666666666666", "--allow-ember-read=" + HERE,
         "--prop:/ember/peercheck/file=" + os.path.join(HERE, "peer_check.emb"),
         "--multiplay=out,10,127.0.0.1,%d" % tx, "--multiplay=in,10,127.0.0.1,%d" % rx],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def main(vanesim):
    pa, pb = free_port(), free_port()
    with tempfile.TemporaryDirectory() as home_a, tempfile.TemporaryDirectory() as home_b:
        sims = {"ALPHA": start(vanesim, home_a, "ALPHA", LAT, 0, pa, pb),
                "BRAVO": start(vanesim, home_b, "BRAVO", LAT + 2 / 60, 180, pb, pa)}
        seen, output = {}, {}

        def read(name):
            lines = []
            for line in sims[name].stdout:
                lines.append(line)
                found = re.search(r"peer (\S+) level (-?\d+)", line)
                if found and name not in seen:
                    seen[name] = found.group(0)
                    if len(seen) == len(sims):  # both have seen each other: end both runs
                        for sim in sims.values():
                            if sim.poll() is None:
                                sim.send_signal(signal.SIGTERM)
            output[name] = "".join(lines)

        readers = [threading.Thread(target=read, args=(n,)) for n in sims]
        for r in readers:
            r.start()
        timer = threading.Timer(240, lambda: [s.kill() for s in sims.values()])
        timer.start()
        for r in readers:
            r.join()
        timer.cancel()
        failures = []
        for name, sim in sims.items():
            other = "BRAVO" if name == "ALPHA" else "ALPHA"
            line = seen.get(name, "")
            if not line.startswith("peer %s level " % other):
                failures.append("%s never marked %s (%s)" % (name, other, line or "nothing"))
            sim.wait()
            if sim.returncode not in (0, -signal.SIGTERM):
                failures.append("%s ended with status %d" % (name, sim.returncode))
        if failures:
            for name in sims:
                print("---- %s\n%s" % (name, output.get(name, "")[-3000:]))
            print("; ".join(failures))
            return 1
        print("%s; %s" % (seen["ALPHA"], seen["BRAVO"]))
        print("both copies marked each other")
        return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
