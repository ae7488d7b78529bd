#!/usr/bin/python3
"""Reference figures of the magnetic compass tests.

The card's settled heading: the card hangs in a field dipped by mu below the horizontal and is
tilted by bank phi and pitch theta (attitude plus 0.07 rad per g of lateral and longitudinal
acceleration, g taken as 32 ft/s^2):
  Y = sin psi cos phi cos mu - cos theta sin phi sin mu - sin theta sin phi cos mu cos psi
  X = cos psi cos theta cos mu - sin mu sin theta
  heading = atan2(Y, X)
The turning errors it gives are those of the FAA's Pilot's Handbook of Aeronautical Knowledge
(FAA-H-8083-25, chapter 8, "Compass turning error" and "Acceleration error"): turning from
north the card first shows a turn the other way, turning from south it leads the turn,
accelerating on an east or west heading it turns towards north.

The card's swing: its rate follows the remaining error with a 5 s lag and its position
integrates the rate, 5 x'' + x' + x = u, so a step of the target is the step response of
1 / (5 s^2 + s + 1) (scipy.signal.step).
Run: /usr/bin/python3 compass_reference.py
"""
import math

import numpy as np
from scipy import signal


def settled(psi_deg, roll_deg, pitch_deg, dip_deg, ax=0.0, ay=0.0):
    r = math.radians
    phi = r(roll_deg) - ay * 0.03125 * 0.07
    theta = r(pitch_deg) - ax * 0.03125 * 0.07
    psi, mu = r(psi_deg), r(dip_deg)
    y = (math.sin(psi) * math.cos(phi) * math.cos(mu) - math.cos(theta) * math.sin(phi) * math.sin(mu)
         - math.sin(theta) * math.sin(phi) * math.cos(mu) * math.cos(psi))
    x = math.cos(psi) * math.cos(theta) * math.cos(mu) - math.sin(mu) * math.sin(theta)
    return math.degrees(math.atan2(y, x)) % 360


print("north, 20 deg right bank, dip 60: %.3f" % settled(0, 20, 0, 60))
print("south, 20 deg right bank, dip 60: %.3f" % settled(180, 20, 0, 60))
print("east, 0.1 g forward (3.2 ft/s^2), dip 60: %.3f" % settled(90, 0, 0, 60, ax=3.2))

system = signal.lti([1.0], [5.0, 1.0, 1.0])
t = np.arange(0, 30.0001, 1.0)
_, y = signal.step(system, T=t)
print("step response at whole seconds, 0 .. 30:")
print(", ".join("%.5f" % v for v in y))
fine = np.arange(0, 30, 0.001)
_, yf = signal.step(system, T=fine)
i = int(np.argmax(yf))
zeta = 1 / (2 * math.sqrt(5))
print("peak %.4f at %.3f s, zeta %.4f" % (yf[i], fine[i], zeta))
