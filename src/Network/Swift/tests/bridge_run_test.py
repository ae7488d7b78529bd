#!/usr/bin/python3
"""The pilot-client bridge in a running simulator, by Debian's D-Bus clients.

The simulator runs with the telnet server on a port it takes itself and names in its log; the
bridge is started through it ("run swiftStart") on a free loopback port. gdbus and dbus-send call the service object; a
python3-dbus peer puts a remote aircraft into the simulator and moves it, and the telnet
server shows the AI object it became. The listener is on 127.0.0.1 only.
"""
import math
import os
import socket
import subprocess
import sys
import tempfile
import threading

import dbus

vanesim = sys.argv[1]
PREFIX = "org.vanesim.avswiftbus"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_until_started(sim):
    """Reads the simulator's log until its subsystems are made (the telnet server listens
    from then on); the rest of the log is drained in the background. The telnet port."""
    started = threading.Event()
    ports = []
    told = b"Props server started on port "

    def drain():
        for line in sim.stdout:
            if told in line:
                ports.append(int(line.split(told, 1)[1].split()[0]))
            if b"Subsystem groups in update order" in line:
                started.set()
        started.set()

    threading.Thread(target=drain, daemon=True).start()
    assert started.wait(timeout=300), "the simulator did not start"
    assert sim.poll() is None, "the simulator ended"
    assert ports, "the simulator named no telnet port"
    return ports[0]


class Telnet:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=120)

    def ask(self, line):
        self.s.sendall(line.encode() + b"\r\n")
        got = b""
        while not got.endswith(b"> "):
            chunk = self.s.recv(65536)
            if not chunk:
                break
            got += chunk
        return got.decode()

    def ask_until(self, line, done, tries=1000):
        """Asks until the answer is what done() looks for: the bridge answers a call at once
        and carries it out on the simulator's next pass, which a question asked right after
        the answer can beat. Each question waits for a pass of the simulator, not for time."""
        for _ in range(tries):
            shown = self.ask(line)
            if done(shown):
                break
        return shown


def shows_value(answer, want):
    """Whether a telnet "get" answer shows a number within 1e-6 of want."""
    try:
        return abs(float(answer.split("'")[1]) - want) < 1e-6
    except (IndexError, ValueError):
        return False


def main():
    with tempfile.TemporaryDirectory() as home:
        # Peers authenticate with the cookie of the user's home: the same for all here.
        env = dict(os.environ, HOME=home, AV_HOME=os.path.join(home, "av"))
        sim = subprocess.Popen([vanesim, "--disable-gui", "--aircraft=petrel", "--telnet=0", "--log-level=info"],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            t = Telnet(wait_until_started(sim))
            # The bridge's port is picked just before the bridge listens on it. A test running
            # beside this one can still take it first: the start then fails and is tried again
            # on another port.
            for _ in range(5):
                bridge_port = free_port()
                t.ask("set /sim/swift/port %d" % bridge_port)
                t.ask("run swiftStart")
                if "'true'" in t.ask("get /sim/swift/serverRunning"):
                    break
            else:
                raise AssertionError("the bridge did not start")
            address = "tcp:host=127.0.0.1,port=%d" % bridge_port

            # The listeners on the bridge's port, as the kernel lists them (what ss -ltn shows).
            listeners = []
            for table in ("/proc/net/tcp", "/proc/net/tcp6"):
                with open(table) as f:
                    for row in f.read().splitlines()[1:]:
                        local, state = row.split()[1], row.split()[3]
                        if state == "0A" and int(local.split(":")[1], 16) == bridge_port:
                            listeners.append(local.split(":")[0])
            assert listeners == ["0100007F"], listeners  # 127.0.0.1 only

            def gdbus(method):
                out = subprocess.run(["gdbus", "call", "--address", address, "--dest", PREFIX,
                                      "--object-path", "/avswiftbus/service", "--method",
                                      PREFIX + ".service." + method],
                                     capture_output=True, text=True, timeout=120, env=env)
                assert out.returncode == 0, out.stderr
                return out.stdout.strip()

            assert gdbus("getVersionNumber") == "(1,)"
            assert gdbus("getAircraftModelString") == "('AV petrel',)"
            assert gdbus("getAircraftModelFilename") == "('petrel-set.xml',)"

            out = subprocess.run(["dbus-send", "--peer=" + address, "--print-reply", "/avswiftbus/service",
                                  "org.freedesktop.DBus.Introspectable.Introspect"],
                                 capture_output=True, text=True, timeout=120, env=env)
            assert out.returncode == 0 and "Object Introspection 1.0" in out.stdout and "<node" not in out.stdout, out

            os.environ["HOME"] = home
            peer = dbus.connection.Connection(address)

            def traffic(method, *args, signature=None):
                return peer.call_blocking(None, "/avswiftbus/traffic", PREFIX + ".traffic", method,
                                          signature, args, timeout=120)

            assert traffic("initialize") is True or traffic("initialize") == 1
            traffic("addPlane", "ABC", "x/Aircraft/petrel/Models/petrel.xml", "", "", "", signature="sssss")
            traffic("setPlanesPositions", ["ABC"], [37.5], [-122.25], [1000.0], [0.0], [0.0], [90.0], [120.0],
                    [False], signature="asadadadadadadadab")
            # 1000 ft travel as 304.8 m and come back as 1000.0000000000001 ft, which the
            # telnet server shows rounded.
            shown = t.ask_until("get /ai/models/swift[0]/position/altitude-ft", lambda a: "= '1000' (double)" in a)
            assert "= '1000' (double)" in shown, shown
            callsign, elevation = traffic("getElevationAtPosition", "NOBODY", 1.0, 2.0, 3.0, signature="sddd")
            assert callsign == "NOBODY" and math.isnan(elevation)
            try:
                traffic("addPlane", "BAD", "x/Aircraft/../../secret.xml", "", "", "", signature="sssss")
                raise AssertionError("a model path with .. was taken")
            except dbus.exceptions.DBusException as e:
                assert e.get_dbus_name() == "org.freedesktop.DBus.Error.InvalidArgs", e
            # The same with dbus-send: a second aircraft is added and moved; the AI object shows
            # where it was sent.
            def dbus_send(method, *args):
                out = subprocess.run(["dbus-send", "--peer=" + address, "--print-reply", "/avswiftbus/traffic",
                                      PREFIX + ".traffic." + method] + list(args),
                                     capture_output=True, text=True, timeout=120, env=env)
                assert out.returncode == 0, out.stderr
            dbus_send("addPlane", "string:DEF", "string:/srv/u/Aircraft/petrel/Models/petrel.xml", "string:",
                      "string:", "string:")
            dbus_send("setPlanesPositions", "array:string:DEF", "array:double:49.1", "array:double:-123.05",
                      "array:double:2500", "array:double:1", "array:double:-4", "array:double:270",
                      "array:double:150", "array:boolean:false")
            for path, want in (("latitude-deg", 49.1), ("longitude-deg", -123.05), ("altitude-ft", 2500),
                               ("true-heading-deg", 270)):
                folder = "orientation" if path.endswith("heading-deg") else "position"
                shown = t.ask_until("get /ai/models/swift[1]/%s/%s" % (folder, path),
                                    lambda a: shows_value(a, want))
                value = float(shown.split("'")[1])
                assert abs(value - want) < 1e-6, (path, shown)
            shown = t.ask("get /ai/models/swift[1]/sim/model/path")
            assert "/Aircraft/petrel/Models/petrel.xml" in shown, shown
            peer.close()

            t.ask("run swiftStop")
            assert "'false'" in t.ask("get /sim/swift/serverRunning")
            print("ok")
            return 0
        finally:
            sim.terminate()
            try:
                sim.wait(timeout=60)
            except subprocess.TimeoutExpired:
                sim.kill()
                sim.wait()


if __name__ == "__main__":
    sys.exit(main())
