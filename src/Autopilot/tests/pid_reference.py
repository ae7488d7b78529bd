#!/usr/bin/env python3
"""Reference samples of the velocity-form PID controller with set-point weights and a
filtered derivative (K. J. Astrom and T. Hagglund, "PID Controllers", the incremental
algorithm), written out plainly from the textbook:

    ep(n)  = beta r(n) - y(n)                      weighted proportional error
    e(n)   = r(n) - y(n)                           error
    ed(n)  = gamma r(n) - y(n)                     weighted derivative error
    edf(n) = edf(n-1) / (Ts/Tf + 1) + ed(n) (Ts/Tf) / (Ts/Tf + 1),   Tf = alpha Td
    du(n)  = Kp [ep(n) - ep(n-1)] + Kp Ts/Ti e(n) + Kp Td/Ts [edf(n) - 2 edf(n-1) + edf(n-2)]
    u(n)   = u(n-1) + du(n), du limited so that u stays in [u_min, u_max]

With Tf = 0 the derivative error is taken unfiltered (edf = ed). The output starts from the
present output u0 (limited). Every frame is one sample (Ts = dt).

Prints, for each configuration, a line
    config Kp Ti Td alpha beta gamma u_min u_max u0 count
followed by `count` lines
    dt y r u
all numbers in Python's round-trip form. Run: python3 pid_reference.py
"""

import random

CONFIGS = [
    # Kp, Ti, Td, alpha, beta, gamma, u_min, u_max, u0
    (0.8, 5.0, 0.5, 0.1, 1.0, 0.0, -1.0, 1.0, 0.2),
    (2.5, 0.7, 0.0, 0.1, 0.5, 0.0, -0.3, 0.3, 0.0),
    (-1.2, 2.0, 0.2, 0.3, 0.8, 0.5, -2.0, 3.0, 4.0),
    (1.0, 1.0, 1.0, 0.0, 1.0, 1.0, -5.0, 5.0, -1.0),
    (0.05, 0.3, 2.0, 0.05, 0.0, 0.0, -10.0, 10.0, 0.0),
]
SAMPLES = 200


def run(config, rng):
    kp, ti, td, alpha, beta, gamma, u_min, u_max, u0 = config
    u1 = max(min(u0, u_max), u_min)  # the max limit lowers, then the min limit raises
    ep1 = edf1 = edf2 = 0.0
    rows = []
    y = rng.uniform(-1.0, 1.0)
    r = rng.uniform(-1.0, 1.0)
    for _ in range(SAMPLES):
        # A measurement that drifts and a reference that steps now and then.
        ts = rng.uniform(0.005, 0.05)
        y += rng.uniform(-0.02, 0.02)
        if rng.random() < 0.05:
            r = rng.uniform(-2.0, 2.0)
        ep = beta * r - y
        e = r - y
        if td > 0:
            ed = gamma * r - y
            tf = alpha * td
            if tf > 0:
                edf = edf1 / (ts / tf + 1) + ed * (ts / tf) / (ts / tf + 1)
            else:
                edf = ed
        else:
            edf = edf1 = edf2 = 0.0
        du = kp * (ep - ep1) + kp * ts / ti * e + kp * td / ts * (edf - 2 * edf1 + edf2)
        if du > u_max - u1:
            du = u_max - u1
        elif du < u_min - u1:
            du = u_min - u1
        u = u1 + du
        u1, ep1, edf2, edf1 = u, ep, edf1, edf
        rows.append((ts, y, r, u))
    return rows


def main():
    rng = random.Random(20261228)
    for config in CONFIGS:
        print("config", *map(repr, config), SAMPLES)
        for row in run(config, rng):
            print(*map(repr, row))


if __name__ == "__main__":
    main()
