#!/usr/bin/env python3
"""A virtual game controller through uinput for the joystick tests.

Usage: virtual_stick.py NAME FLAG_FILE
Makes a stick called NAME with two axes and two buttons, holds the first button down and
prints "ready". When FLAG_FILE appears it moves the first axis to three quarters of its
range, prints "moved" and stays until it is ended.
"""
import os
import sys
import time

from evdev import AbsInfo, UInput, ecodes as e

name, flag = sys.argv[1], sys.argv[2]
axis = AbsInfo(value=0, min=-32767, max=32767, fuzz=0, flat=0, resolution=0)
caps = {e.EV_KEY: [e.BTN_TRIGGER, e.BTN_THUMB], e.EV_ABS: [(e.ABS_X, axis), (e.ABS_Y, axis)]}
with UInput(caps, name=name) as stick:
    stick.write(e.EV_KEY, e.BTN_TRIGGER, 1)
    stick.syn()
    # Give the kernel's joystick interface its device node before the test looks.
    for _ in range(200):
        if any(os.path.exists(f"/dev/input/js{i}") for i in range(16)):
            break
        time.sleep(0.01)
    print("ready", flush=True)
    while not os.path.exists(flag):
        time.sleep(0.01)
    stick.write(e.EV_ABS, e.ABS_X, 24575)
    stick.syn()
    print("moved", flush=True)
    while True:
        time.sleep(1)
