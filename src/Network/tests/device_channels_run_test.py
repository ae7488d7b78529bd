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


def main():
    ctrls, glass = listener(), listener()
    joystick = free_port()
    with tempfile.TemporaryDirectory() as home:
        sim = subprocess.Popen(
            [vanesim, "--disable-gui",
             "--joyclient=socket,in,30,127.0.0.1,%d,udp" % joystick,
             "--native-ctrls=socket,out,10,127.0.0.1,%d,udp" % ctrls.getsockname()[1],
             "--opengc=socket,out,10,127.0.0.1,%d,udp" % glass.getsockname()[1]],
            env=dict(os.environ, HOME=home), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 120
            glass_ok = steered = False
            while time.monotonic() < deadline and not (glass_ok and steered):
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
            sim.terminate()
            try:
                sim.wait(timeout=30)
            except subprocess.TimeoutExpired:
                sim.kill()
                sim.wait()


if __name__ == "__main__":
    sys.exit(main())
