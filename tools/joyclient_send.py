#!/usr/bin/python3
"""Sends one remote-joystick packet to a simulator started with
--joyclient=socket,in,30,127.0.0.1,5566,udp: joyclient_send.py X Y [PORT]; 2048 centres an axis, 0 and 4096 are its ends."""
import socket
import struct
import sys

x, y = int(sys.argv[1]), int(sys.argv[2])
port = int(sys.argv[3]) if len(sys.argv) > 3 else 5566
socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(struct.pack("<ii", x, y), ("127.0.0.1", port))
