#!/usr/bin/python3
"""Writes moon_cases.txt: the moon by the mean-element method with its main perturbations
and the observer's parallax, computed here independently of the library, at instants
where the 0.055 degree latitude term -0.055 sin(Mm - F - 2D) differs most from its
misprinted twin -0.055 sin(Mm - F + 2D) (so that a slip back shows by up to 0.11 degree).

One line per case: mjd lst lat  ecliptic_lat ecliptic_lon  ra dec  (mjd counts days from
1899-12-31 12:00 UT, lst is in hours, lat in degrees, the rest in degrees).

    /usr/bin/python3 make_moon_cases.py > moon_cases.txt
"""
from math import asin, atan2, cos, degrees, floor, radians, sin, sqrt, pi


def elements(d, N0, N1, i0, i1, w0, w1, a0, a1, e0, e1, M0, M1):
    return (radians(N0 + N1 * d), radians(i0 + i1 * d), radians(w0 + w1 * d), a0 + a1 * d, e0 + e1 * d,
            radians(M0 + M1 * d))


def kepler(M, e):
    E = M + e * sin(M) * (1 + e * cos(M))
    if e > 0.05:
        while True:
            E1 = E - (E - e * sin(E) - M) / (1 - e * cos(E))
            step = abs(E - E1)
            E = E1
            if step <= radians(0.001):
                break
    return E


def moon(mjd, lst, lat):
    d = mjd - 36523.5
    ecl = radians(23.4393 - 3.563e-7 * d)
    _, _, ws, _, es, Ms = elements(d, 0, 0, 0, 0, 282.9404, 4.70935e-5, 1.0, 0, 0.016709, -1.151e-9, 356.047,
                                   0.9856002585)
    N, i, w, a, e, Mm = elements(d, 125.1228, -0.0529538083, 5.1454, 0, 318.0634, 0.1643573223, 60.2666, 0, 0.0549,
                                 0, 115.3654, 13.0649929509)
    E = kepler(Mm, e)
    xv, yv = a * (cos(E) - e), a * sqrt(1 - e * e) * sin(E)
    v, r = atan2(yv, xv), sqrt(xv * xv + yv * yv)
    xh = r * (cos(N) * cos(v + w) - sin(N) * sin(v + w) * cos(i))
    yh = r * (sin(N) * cos(v + w) + cos(N) * sin(v + w) * cos(i))
    zh = r * sin(v + w) * sin(i)
    lon, la = atan2(yh, xh), atan2(zh, sqrt(xh * xh + yh * yh))
    Lm, Ls = N + w + Mm, Ms + ws
    D, F = Lm - Ls, Lm - N
    lon += radians(-1.274 * sin(Mm - 2 * D) + 0.658 * sin(2 * D) - 0.186 * sin(Ms) - 0.059 * sin(2 * Mm - 2 * D)
                   - 0.057 * sin(Mm - 2 * D + Ms) + 0.053 * sin(Mm + 2 * D) + 0.046 * sin(2 * D - Ms)
                   + 0.041 * sin(Mm - Ms) - 0.035 * sin(D) - 0.031 * sin(Mm + Ms) - 0.015 * sin(2 * F - 2 * D)
                   + 0.011 * sin(Mm - 4 * D))
    la += radians(-0.173 * sin(F - 2 * D) - 0.055 * sin(Mm - F - 2 * D) - 0.046 * sin(Mm + F - 2 * D)
                  + 0.033 * sin(F + 2 * D) + 0.017 * sin(2 * Mm + F))
    r -= 0.58 * cos(Mm - 2 * D) + 0.46 * cos(2 * D)
    xg, yg, zg = r * cos(lon) * cos(la), r * sin(lon) * cos(la), r * sin(la)
    ye, ze = yg * cos(ecl) - zg * sin(ecl), yg * sin(ecl) + zg * cos(ecl)
    ra, dec = atan2(ye, xg), atan2(ze, sqrt(xg * xg + ye * ye))
    if ra < 0:
        ra += 2 * pi
    # Topocentric place: geocentric latitude and distance of the observer, hour angle.
    mpar = asin(1 / r)
    phi = radians(lat)
    gclat = phi - 0.003358 * sin(2 * phi)
    rho = 0.99833 + 0.00167 * cos(2 * phi)
    ha = (lst - 3.8197186 * ra) / 3.8197186  # 3.8197186 hours per radian
    topo_ra = ra - mpar * rho * cos(gclat) * sin(ha) / cos(dec)
    topo_dec = dec - mpar * rho * (sin(gclat) * cos(dec) - cos(gclat) * cos(ha) * sin(dec))
    twin = 0.055 * (sin(Mm - F + 2 * D) - sin(Mm - F - 2 * D))
    return degrees(la), degrees(lon), degrees(topo_ra), degrees(topo_dec), abs(twin)


def main():
    # Every quarter day over 2000-2040, the first instants of each year where the two forms
    # part by more than 0.09 degree.
    picked = []
    for step in range(40 * 1461):
        mjd = 36525.0 + 0.25 * step
        if moon(mjd, 0, 0)[4] > 0.09 and all(abs(mjd - p) > 365 for p in picked):
            picked.append(mjd)
    places = [(0.0, 3.25), (51.5, 17.5), (-33.9, 8.1), (64.1, 22.9), (-70.0, 0.4), (19.4, 12.0)]
    for n, mjd in enumerate(picked):
        lat, lst = places[n % len(places)]
        la, lo, ra, dec, _ = moon(mjd, lst, lat)
        print("%.10f %.10f %.4f %.12f %.12f %.12f %.12f" % (mjd, lst, lat, la, lo, ra, dec))


if __name__ == "__main__":
    main()
