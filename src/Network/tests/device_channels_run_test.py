#!/usr/bin/env python3
"""The simulator flown by a remote joystick and feeding a glass-cockpit display.

The simulator runs with a joyclient input, a native-ctrls output and an opengc output on
127.0.0.1. tools/joyclient_send.py sends X = 2200, Y = 2048 until the controls packets
(network order, the aileron the double at offset 8) show the aileron at 0.0742; the
glass-cockpit packets must be 904 bytes of version 4 in host order.
"""
import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

vanesim = sys.argv[1]
sender = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "joyclient_send.py")


def listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    return s


def free_port():
    s = listener()
    port = s.getsockname()[1]
    s.close()
    return port


class Simulator:
    """The simulator with the three channels; its log is read for the joystick channel
    failing to bind its port."""

    def __init__(self, home, joystick, ctrls, glass):
        self.process = subprocess.Popen(
            [vanesim, "--disable-gui",
             "--joyclient=socket,in,30,127.0.0.1,%d,udp" % joystick,
             "--native-ctrls=socket,out,10,127.0.0.1,%d,udp" % ctrls.getsockname()[1],
             "--opengc=socket,out,10,127.0.0.1,%d,udp" % glass.getsockname()[1]],
            env=dict(os.environ, HOME=home, AV_HOME=os.path.join(home, "av")), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.bind_failed = threading.Event()
        threading.Thread(target=self.drain, daemon=True).start()

    def drain(self):
        for line in self.process.stdout:
            if b"bind() failed" in line:
                self.bind_failed.set()

    def end(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def main():
    ctrls, glass = listener(), listener()
    with tempfile.TemporaryDirectory() as home:
        # The joystick port is picked here and bound by the simulator seconds later, once it
        # has started: a test running beside this one can take it in between. The simulator
        # then says its bind failed, and starts again on another port.
        joystick = free_port()
        sim = Simulator(home, joystick, ctrls, glass)
        restarts = 0
        try:
            deadline = time.monotonic() + 120
            glass_ok = steered = False
            while time.monotonic() < deadline and not (glass_ok and steered):
                if sim.bind_failed.is_set() and restarts < 5:
                    sim.end()
                    joystick = free_port()
                    sim = Simulator(home, joystick, ctrls, glass)
                    restarts += 1
                subprocess.run([sys.executable, sender, "2200", "2048", str(joystick)], check=True)
                ready, _, _ = select.select([ctrls, glass], [], [], 1)
                for s in ready:
                    packet = s.recv(4096)
                    if s is glass:
                        assert len(packet) == 904, len(packet)
                        assert struct.unpack_from("=i", packet)[0] == 4
                        glass_ok = True
                    elif abs(struct.unpack_from(">d", packet, 8)[0] - 0.07421875) < 1e-9:
                        steered = True
            if glass_ok and steered:
                print("ok: the joystick moves the aileron and the display is fed")
                return 0
            print("glass cockpit fed: %s, aileron moved: %s" % (glass_ok, steered), file=sys.stderr)
            return 1
        finally:
            sim.end()


if __name__ == "__main__":
    sys.exit(main())
