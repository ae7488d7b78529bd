#!/usr/bin/env python3
"""The altitude and heading holds' first four steps, written out from their laws on their own,
for AvocetAutopilot.HoldsStartFromZeroAndStayFiniteAtRest (run: python3 hold_laws_reference.py).
Altitude hold: Theta_dot 0.02, reference 1000 m, altitude 950 m, V 55 m/s, dt 0.05. Heading
hold: Phi 0.1, Psi 0.3, Phi_dot 0.02, reference 0.5, V 55 m/s, dt 0.05, span 11 m, Psi_dot 0.01.
"""
import math
def alt(s, q, ref, alt, V, dt):
    s1,s2,s3,s4,s5 = s
    e = ref-alt
    s5n = (1-(0.2875-0.0025*V)*dt)*s5 + (0.0479*V-0.0004*V*V-2.409)*q*dt
    s3n = s3 + s4*dt
    a = ((V-60)*8.726646259971648e-05 - 0.004363323129985824)*e - s5n
    s1n = s1 + 0.5*a*dt
    u = a + s1n - (0.054*V-0.0005*V*V-1.5931)*q
    s4n = s4 + (7.3446*s2 - 668.6713*s3 - 16.8697*s4 + 5.8694*u)*dt
    s2n = s2 + (7.2721*s3 - 10.951*s2 + 20.7985*s4 + 25.1568*u)*dt
    return [s1n,s2n,s3n,s4n,s5n], s3n*57.2958
def hdg(s, phi, psi, p, ref, V, dt, b, r):
    s4,s5,s6,s7,s8,s9,s10 = s
    m = 0.000975*V*V - 0.108*V + 2.335625
    c = (0.05*V-1.1)*(ref-psi) - phi
    s4n = s4 + m*0.25*c*dt
    c2 = c*m + s4n + 0.165*r
    bp = p*b/(2*V); br = r*b/(2*V)
    g = -39.2*math.sin(phi)*phi/V + (0.0095*V - 7.5e-5*V*V - 0.4606 + 4)*r
    s7n = s7 + (1.09*s5 - 558.86*s6 - 23.35*s7 + 3.02*c2 - 0.164*bp)*dt
    s6n = s6 + s7*dt
    s5n = s5 + (27.46*c2 - (2.64*s6 + 10.6*s5 + 7.58*s7) - 0.0008*bp)*dt
    s10n = s10 + (0.672*s8 - 919.78*s9 - 56.453*s10 + 7.54*g - 0.636*br)*dt
    s9n = s9 + s10*dt
    s8n = s8 + (5.52*s9 - 9.2131*s8 + 16*s10 + 24.571*g + 0.0036*br)*dt
    return [s4n,s5n,s6n,s7n,s8n,s9n,s10n], (s6n*57.3, s9n*57.3)
s=[0]*5
for i in range(4):
    s,out = alt(s, 0.02, 1000, 950, 55, 0.05); print("alt", i, repr(out))
s=[0]*7
for i in range(4):
    s,out = hdg(s, 0.1, 0.3, 0.02, 0.5, 55, 0.05, 11, 0.01); print("hdg", i, repr(out[0]), repr(out[1]))
