#!/usr/bin/env python3
"""Reference figures of the pitot, static and vacuum tests, from the compressible-flow relations
of NACA Report 1135 ("Equations, tables, and charts for compressible flow", 1953):

  isentropic total pressure, eq. 44:   p0/p  = (1 + (g-1)/2 M^2)^(g/(g-1))
  Rayleigh pitot formula, eq. 100:     p0'/p = ((g+1)/2 M^2)^(g/(g-1)) *
                                               ((g+1)/(2 g M^2 - (g-1)))^(1/(g-1))
with g = 1.4, and the pump formula of the vacuum system. Run: python3 pitot_static_reference.py
"""
import math

g = 1.4
p = 29.92


def total(m, d=1.0):
    return p * (1 + (g - 1) / 2 * m * m * d * d) ** (g / (g - 1))


def rayleigh(m):
    return p * ((g + 1) / 2 * m * m) ** (g / (g - 1)) * ((g + 1) / (2 * g * m * m - (g - 1))) ** (1 / (g - 1))


def vacuum(rpm, inhg=p):
    pump = 5.39 - 1 / (rpm * 0.00111) if rpm > 0 else 0
    return max(0.0, min(pump, max(0.0, inhg * rpm / (rpm + 4875))))


print("Mach 0.5 total %.10f" % total(0.5))
print("Mach 2 total %.10f measured %.10f ratios %.6f %.6f" % (total(2), rayleigh(2), total(2) / p, rayleigh(2) / p))
beta = math.radians(10)
print("static type 1, beta 10, Mach 0.3: %.10f" % total(0.3, math.sin(beta)))
for rpm in (2400, 600, 100):
    print("vacuum %d rpm: %.10f" % (rpm, vacuum(rpm)))
