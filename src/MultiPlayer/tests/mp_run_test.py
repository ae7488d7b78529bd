#!/usr/bin/env python3
"""The simulator in multiplayer mode on 127.0.0.1: a peer's position message makes the peer
join and the model manager load the peer's model, with the server given as an address and as
the loopback network's broadcast address (the peer then speaks from another loopback address).

Run: mp_run_test.py VANESIM
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mp_peer  # noqa: E402


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def run(vanesim, server, peer_from, callsign):
    rx, tx = free_port(), free_port()
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, AV_HOME=os.path.join(home, "av"))
        sim = subprocess.Popen([vanesim, "--disable-gui", "--max-frames=100000", "--log-level=info", "--callsign=ME",
                                "--multiplay=out,10,%s,%d" % (server, tx), "--multiplay=in,10,127.0.0.1,%d" % rx],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        timer = threading.Timer(240, sim.kill)
        timer.start()
        seen, failures = [], []
        try:
            for line in sim.stdout:
                seen.append(line)
                if "Multiplayer mode active" in line:
                    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                    s.bind((peer_from, 0))
                    s.sendto(mp_peer.crafted("exact:" + callsign), ("127.0.0.1", rx))
                    s.close()
                if "Error loading" in line:
                    failures.append(line.strip())
                if "Adding model multiplayer " + callsign in line:
                    break
            else:
                failures.append("the peer's model was never added")
        finally:
            timer.cancel()
            if sim.poll() is None:
                sim.send_signal(signal.SIGTERM)
            rest, _ = sim.communicate(timeout=120)
            seen.append(rest)
        text = "".join(seen)
        if "Multiplayer: %s joined (Aircraft/petrel/Models/petrel.xml)" % callsign not in text:
            failures.append("the peer never joined")
        if "Error loading" in rest:
            failures.append("a model did not load")
        if sim.returncode != 0:
            failures.append("status %d" % sim.returncode)
        if failures:
            print(text[-4000:])
            print("%s via %s: %s" % (callsign, server, "; ".join(failures)))
            return False
        print("%s via %s: joined and drawn" % (callsign, server))
        return True


def main(vanesim):
    ok = run(vanesim, "127.0.0.1", "127.0.0.1", "PEER")
    ok = run(vanesim, "127.255.255.255", "127.0.0.2", "WIDE") and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
