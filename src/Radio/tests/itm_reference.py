#!/usr/bin/env python3
"""Worked examples for the ITM (version 1.2.2) point-to-point reference.

Written from the pseudocode of the reference document, section by section.
Pure Python 3, standard library only.  Run:  python3 itm_ref.py
"""
import cmath
import math

# ---------------------------------------------------------------- constants
PI = 3.141592653589793
C_LOS = 1.0 / 47.7            # 0.020964360587002094 (published rounding 0.021)
A_SE = 151.03                 # smooth-earth factor, both places
THIRD = 1.0 / 3.0

CLIMATE = {  # code: (bv1, bv2, xv1, xv2, xv3,
             #        bsm1, bsm2, xsm1, xsm2, xsm3,
             #        bsp1, bsp2, xsp1, xsp2, xsp3,
             #        bsd1, bzd1, bfm1, bfm2, bfm3, bfp1, bfp2, bfp3)
    1: (-9.67, 12.7, 144.9e3, 190.3e3, 133.8e3,
        2.13, 159.5, 762.2e3, 123.6e3, 94.5e3,
        2.11, 102.3, 636.9e3, 134.8e3, 95.6e3,
        1.224, 1.282, 1.00, 0.00, 0.00, 1.00, 0.00, 0.00),
    2: (-0.62, 9.19, 228.9e3, 205.2e3, 143.6e3,
        2.66, 7.67, 100.4e3, 172.5e3, 136.4e3,
        6.87, 15.53, 138.7e3, 143.7e3, 98.6e3,
        0.801, 2.161, 1.00, 0.00, 0.00, 0.93, 0.31, 2.00),
    3: (1.26, 15.5, 262.6e3, 185.2e3, 99.8e3,
        6.11, 6.65, 138.2e3, 242.2e3, 178.6e3,
        10.08, 9.60, 165.3e3, 225.7e3, 129.7e3,
        1.380, 1.282, 1.00, 0.00, 0.00, 1.00, 0.00, 0.00),
    4: (-9.21, 9.05, 84.1e3, 101.1e3, 98.6e3,
        1.98, 13.11, 139.1e3, 132.7e3, 193.5e3,
        3.68, 159.3, 464.4e3, 93.1e3, 94.2e3,
        1.000, 20.0, 1.00, 0.00, 0.00, 0.93, 0.19, 1.79),
    5: (-0.62, 9.19, 228.9e3, 205.2e3, 143.6e3,
        2.68, 7.16, 93.7e3, 186.8e3, 133.5e3,
        4.75, 8.12, 93.2e3, 135.9e3, 113.4e3,
        1.224, 1.282, 0.92, 0.25, 1.77, 0.93, 0.31, 2.00),
    6: (-0.39, 2.86, 141.7e3, 315.9e3, 167.4e3,
        6.86, 10.38, 187.8e3, 169.6e3, 108.9e3,
        8.58, 13.97, 216.0e3, 152.0e3, 122.7e3,
        1.518, 1.282, 1.00, 0.00, 0.00, 1.00, 0.00, 0.00),
    7: (3.15, 857.9, 2222.0e3, 164.8e3, 116.3e3,
        8.51, 169.8, 609.8e3, 119.9e3, 106.6e3,
        8.43, 8.19, 136.2e3, 188.5e3, 122.9e3,
        1.518, 1.282, 1.00, 0.00, 0.00, 1.00, 0.00, 0.00),
}


def dim(x, y):
    """Positive difference: x - y if x > y, else 0."""
    return x - y if x > y else 0.0


class State:
    """Everything one point-to-point computation shares between its steps."""
    pass


# ------------------------------------------------------ inverse normal (Q^-1)
def qerfi(q):
    c0, c1, c2 = 2.515516698, 0.802853, 0.010328
    d1, d2, d3 = 1.432788, 0.189269, 0.001308
    x = 0.5 - q
    t = max(0.5 - abs(x), 0.000001)
    t = math.sqrt(-2.0 * math.log(t))
    v = t - ((c2 * t + c1) * t + c0) / (((d3 * t + d2) * t + d1) * t + 1.0)
    return -v if x < 0.0 else v


# ------------------------------------------------------ ground and refractivity
def prepare_ground(s, fmhz, zsys, n0, pol, eps, sgm):
    s.wn = fmhz / 47.7
    s.ens = n0
    if zsys != 0.0:
        s.ens *= math.exp(-zsys / 9460.0)
    s.gme = 157e-9 * (1.0 - 0.04665 * math.exp(s.ens / 179.3))
    zq = complex(eps, 376.62 * sgm / s.wn)
    s.zgnd = cmath.sqrt(zq - 1.0)
    if pol != 0:
        s.zgnd = s.zgnd / zq


# ------------------------------------------------------ profile helpers
def lsq_fit(z, x1, x2):
    """Trapezoid-weighted least-squares line over the samples covering
    [x1, x2] (metres); returns its heights at the two ends of the profile."""
    xn = z[0]
    xa = float(int(dim(x1 / z[1], 0.0)))
    xb = xn - float(int(dim(xn, x2 / z[1])))
    if xb <= xa:
        xa = dim(xa, 1.0)
        xb = xn - dim(xn, xb + 1.0)
    ja = int(xa)
    jb = int(xb)
    m = xb - xa                         # number of intervals in the fit
    x = -0.5 * m
    xc = xb + x                         # centre of the fit, in samples
    a = 0.5 * (z[ja + 2] + z[jb + 2])
    b = 0.5 * (z[ja + 2] - z[jb + 2]) * x
    for _ in range(2, jb - ja + 1):
        ja += 1
        x += 1.0
        a += z[ja + 2]
        b += z[ja + 2] * x
    a /= m
    b = b * 12.0 / ((m * m + 2.0) * m)
    return a - b * xc, a + b * (xn - xc)


def kth_largest(values, k):
    """k-th largest (k = 1 is the maximum)."""
    return sorted(values, reverse=True)[k - 1]


def terrain_irregularity(pfl, x1, x2):
    np_ = int(pfl[0])
    xa = x1 / pfl[1]
    xb = x2 / pfl[1]
    if xb - xa < 2.0:
        return 0.0
    ka = int(0.1 * (xb - xa + 8.0))
    ka = min(max(4, ka), 25)
    n = 10 * ka - 5
    kb = n - ka + 1
    sn = float(n - 1)
    s = [0.0] * (n + 2)
    s[0] = sn
    s[1] = 1.0
    step = (xb - xa) / sn
    k = int(xa + 1.0)
    xa -= k
    for j in range(n):
        while xa > 0.0 and k < np_:
            xa -= 1.0
            k += 1
        s[j + 2] = pfl[k + 2] + (pfl[k + 2] - pfl[k + 1]) * xa
        xa += step
    za, zb = lsq_fit(s, 0.0, sn)
    slope = (zb - za) / sn
    res = [s[j + 2] - (za + slope * j) for j in range(n)]
    dhs = kth_largest(res, ka) - kth_largest(res, kb)
    return dhs / (1.0 - 0.8 * math.exp(-(x2 - x1) / 50e3))


def horizons(s, pfl):
    np_ = int(pfl[0])
    xi = pfl[1]
    za = pfl[2] + s.hg[0]
    zb = pfl[np_ + 2] + s.hg[1]
    qc = 0.5 * s.gme
    q = qc * s.dist
    t = (zb - za) / s.dist
    the = [t - q, -t - q]
    dl = [s.dist, s.dist]
    if np_ >= 2:
        sa, sb = 0.0, s.dist
        wq = True
        for i in range(1, np_):
            sa += xi
            sb -= xi
            q = pfl[i + 2] - (qc * sa + the[0]) * sa - za
            if q > 0.0:
                the[0] += q / sa
                dl[0] = sa
                wq = False
            if not wq:
                q = pfl[i + 2] - (qc * sb + the[1]) * sb - zb
                if q > 0.0:
                    the[1] += q / sb
                    dl[1] = sb
    s.the, s.dl = the, dl


def prepare_profile(s, pfl):
    s.dist = pfl[0] * pfl[1]
    np_ = int(pfl[0])
    horizons(s, pfl)
    xl = [min(15.0 * s.hg[j], 0.1 * s.dl[j]) for j in range(2)]
    xl[1] = s.dist - xl[1]
    s.dh = terrain_irregularity(pfl, xl[0], xl[1])
    s.he = [0.0, 0.0]
    if s.dl[0] + s.dl[1] > 1.5 * s.dist:          # line of sight
        za, zb = lsq_fit(pfl, xl[0], xl[1])
        s.he[0] = s.hg[0] + dim(pfl[2], za)
        s.he[1] = s.hg[1] + dim(pfl[np_ + 2], zb)
        for j in range(2):
            s.dl[j] = (math.sqrt(2.0 * s.he[j] / s.gme)
                       * math.exp(-0.07 * math.sqrt(s.dh / max(s.he[j], 5.0))))
        q = s.dl[0] + s.dl[1]
        if q <= s.dist:
            q = (s.dist / q) ** 2
            for j in range(2):
                s.he[j] *= q
                s.dl[j] = (math.sqrt(2.0 * s.he[j] / s.gme)
                           * math.exp(-0.07 * math.sqrt(s.dh / max(s.he[j], 5.0))))
        for j in range(2):
            q = math.sqrt(2.0 * s.he[j] / s.gme)
            s.the[j] = (0.65 * s.dh * (q / s.dl[j] - 1.0) - 2.0 * s.he[j]) / q
    else:                                          # beyond the horizon
        za, _ = lsq_fit(pfl, xl[0], 0.9 * s.dl[0])
        _, zb = lsq_fit(pfl, s.dist - 0.9 * s.dl[1], xl[1])
        s.he[0] = s.hg[0] + dim(pfl[2], za)
        s.he[1] = s.hg[1] + dim(pfl[np_ + 2], zb)


# ------------------------------------------------------ special functions
def knife_edge(v2):
    if v2 <= 5.76:
        return 6.02 + 9.11 * math.sqrt(v2) - 1.27 * v2
    return 12.953 + 4.343 * math.log(v2)


def height_gain(x, pk):
    if x <= 200.0:
        w = -math.log(pk)
        if pk < 1e-5 or x * w ** 3 > 5495.0:
            f = -117.0
            if x > 1.0:
                f = 17.372 * math.log(x) + f
        else:
            f = 2.5e-5 * x * x / pk - 8.686 * w - 15.0
    else:
        f = 0.05751 * x - 4.343 * math.log(x)
        if x < 2000.0:
            w = 0.0134 * x * math.exp(-0.005 * x)
            f = (1.0 - w) * f + w * (17.372 * math.log(x) - 117.0)
    return f


def h0_curve(r, et):
    a = (25.0, 80.0, 177.0, 395.0, 705.0)
    b = (24.0, 45.0, 68.0, 80.0, 105.0)
    it = int(et)
    if it <= 0:
        it, q = 1, 0.0
    elif it >= 5:
        it, q = 5, 0.0
    else:
        q = et - it
    x = (1.0 / r) ** 2
    h = 4.343 * math.log((a[it - 1] * x + b[it - 1]) * x + 1.0)
    if q != 0.0:
        h = (1.0 - q) * h + q * 4.343 * math.log((a[it] * x + b[it]) * x + 1.0)
    return h


def f_theta_d(td):
    if td <= 10e3:
        a, b, c = 133.4, 0.332e-3, -4.343
    elif td <= 70e3:
        a, b, c = 104.6, 0.212e-3, -1.086
    else:
        a, b, c = 71.8, 0.157e-3, 2.171
    return a + b * td + c * math.log(td)


# ------------------------------------------------------ diffraction
def diffraction_setup(s):
    q = s.hg[0] * s.hg[1]
    qk = s.he[0] * s.he[1] - q
    q += 10.0                                   # point-to-point: C = 10 m^2
    s.wd1 = math.sqrt(1.0 + qk / q)
    s.xd1 = s.dla + s.tha / s.gme
    q = (1.0 - 0.8 * math.exp(-s.dlsa / 50e3)) * s.dh
    q *= 0.78 * math.exp(-(q / 16.0) ** 0.25)
    s.afo = min(15.0, 2.171 * math.log(1.0 + 4.77e-4 * s.hg[0] * s.hg[1] * s.wn * q))
    s.qk = 1.0 / abs(s.zgnd)
    s.aht = 20.0
    s.xht = 0.0
    for j in range(2):
        a = 0.5 * s.dl[j] ** 2 / s.he[j]
        wa = (a * s.wn) ** THIRD
        pk = s.qk / wa
        q = (1.607 - pk) * A_SE * wa * s.dl[j] / a
        s.xht += q
        s.aht += height_gain(q, pk)


def diffraction(s, d):
    th = s.tha + d * s.gme
    ds = d - s.dla
    q = 0.0795775 * s.wn * ds * th * th
    ak = knife_edge(q * s.dl[0] / (ds + s.dl[0])) + knife_edge(q * s.dl[1] / (ds + s.dl[1]))
    a = ds / th
    wa = (a * s.wn) ** THIRD
    pk = s.qk / wa
    q = (1.607 - pk) * A_SE * wa * th + s.xht
    ar = 0.05751 * q - 4.343 * math.log(q) - s.aht
    q = (s.wd1 + s.xd1 / d) * min((1.0 - 0.8 * math.exp(-d / 50e3)) * s.dh * s.wn, 6283.2)
    wd = 25.1 / (25.1 + math.sqrt(q))
    return ar * wd + (1.0 - wd) * ak + s.afo


# ------------------------------------------------------ line of sight
def los_setup(s):
    s.wls = C_LOS / (C_LOS + s.wn * s.dh / max(10e3, s.dlsa))


def los(s, d):
    q = (1.0 - 0.8 * math.exp(-d / 50e3)) * s.dh
    sig = 0.78 * q * math.exp(-(q / 16.0) ** 0.25)
    q = s.he[0] + s.he[1]
    sps = q / math.sqrt(d * d + q * q)
    r = (sps - s.zgnd) / (sps + s.zgnd) * math.exp(-min(10.0, s.wn * sig * sps))
    q = abs(r) ** 2
    if q < 0.25 or q < sps:
        r = r * math.sqrt(sps / q)
    ad = s.emd * d + s.aed
    phi = s.wn * s.he[0] * s.he[1] * 2.0 / d
    if phi > PI / 2.0:
        phi = PI - (PI * PI / 4.0) / phi
    at = -4.343 * math.log(abs(complex(math.cos(phi), -math.sin(phi)) + r) ** 2)
    return (at - ad) * s.wls + ad


# ------------------------------------------------------ troposcatter
def scatter_setup(s):
    s.ad = s.dl[0] - s.dl[1]
    s.rr = s.he[1] / s.he[0]
    if s.ad < 0.0:
        s.ad = -s.ad
        s.rr = 1.0 / s.rr
    s.etq = (5.67e-6 * s.ens - 2.32e-3) * s.ens + 0.031
    s.h0s = -15.0


def scatter(s, d):
    if s.h0s > 15.0:
        h0 = s.h0s
    else:
        th = s.the[0] + s.the[1] + d * s.gme
        r2 = 2.0 * s.wn * th
        r1 = r2 * s.he[0]
        r2 *= s.he[1]
        if r1 < 0.2 and r2 < 0.2:
            return 1001.0
        ss = (d - s.ad) / (d + s.ad)
        q = s.rr / ss
        ss = max(0.1, ss)
        q = min(max(0.1, q), 10.0)
        z0 = (d - s.ad) * (d + s.ad) * th * 0.25 / d
        et = (s.etq * math.exp(-min(1.7, z0 / 8.0e3) ** 6) + 1.0) * z0 / 1.7556e3
        ett = max(et, 1.0)
        h0 = (h0_curve(r1, ett) + h0_curve(r2, ett)) * 0.5
        h0 += min(h0, (1.38 - math.log(ett)) * math.log(ss) * math.log(q) * 0.49)
        h0 = dim(h0, 0.0)
        if et < 1.0:
            h0 = (et * h0 + (1.0 - et) * 4.343
                  * math.log(((1.0 + 1.4142 / r1) * (1.0 + 1.4142 / r2)) ** 2
                             * (r1 + r2) / (r1 + r2 + 2.8284)))
        if h0 > 15.0 and s.h0s >= 0.0:
            h0 = s.h0s
    s.h0s = h0
    th = s.tha + d * s.gme
    return (f_theta_d(th * d) + 4.343 * math.log(47.7 * s.wn * th ** 4)
            - 0.1 * (s.ens - 301.0) * math.exp(-th * d / 40e3) + h0)


# ------------------------------------------------------ reference attenuation
def reference_attenuation(s):
    s.dls = [math.sqrt(2.0 * s.he[j] / s.gme) for j in range(2)]
    s.dlsa = s.dls[0] + s.dls[1]
    s.dla = s.dl[0] + s.dl[1]
    s.tha = max(s.the[0] + s.the[1], -s.dla * s.gme)
    # range checks (error code)
    if s.wn < 0.838 or s.wn > 210.0:
        s.kwx = max(s.kwx, 1)
    for j in range(2):
        if s.hg[j] < 1.0 or s.hg[j] > 1000.0:
            s.kwx = max(s.kwx, 1)
    for j in range(2):
        if (abs(s.the[j]) > 200e-3 or s.dl[j] < 0.1 * s.dls[j]
                or s.dl[j] > 3.0 * s.dls[j]):
            s.kwx = max(s.kwx, 3)
    if (s.ens < 250.0 or s.ens > 400.0 or s.gme < 75e-9 or s.gme > 250e-9
            or s.zgnd.real <= 0.0 or s.wn < 0.419 or s.wn > 420.0):
        s.kwx = 4
    for j in range(2):
        if s.hg[j] < 0.5 or s.hg[j] > 3000.0:
            s.kwx = 4
    dmin = abs(s.he[0] - s.he[1]) / 200e-3
    # diffraction line
    diffraction_setup(s)
    s.xae = (s.wn * s.gme ** 2) ** (-THIRD)
    d3 = max(s.dlsa, 1.3787 * s.xae + s.dla)
    d4 = d3 + 2.7574 * s.xae
    a3 = diffraction(s, d3)
    a4 = diffraction(s, d4)
    s.emd = (a4 - a3) / (d4 - d3)
    s.aed = a3 - s.emd * d3
    s.diag = {'d3': d3, 'd4': d4, 'a3': a3, 'a4': a4}
    d = s.dist
    if d > 0.0:
        if d > 1000e3:
            s.kwx = max(s.kwx, 1)
        if d < dmin:
            s.kwx = max(s.kwx, 3)
        if d < 1e3 or d > 2000e3:
            s.kwx = 4
    s.region = None
    s.dx = None
    if d < s.dlsa:
        los_setup(s)
        d2 = s.dlsa
        a2 = s.aed + d2 * s.emd
        d0 = 1.908 * s.wn * s.he[0] * s.he[1]
        if s.aed >= 0.0:
            d0 = min(d0, 0.5 * s.dla)
            d1 = d0 + 0.25 * (s.dla - d0)
        else:
            d1 = max(-s.aed / s.emd, 0.25 * s.dla)
        a1 = los(s, d1)
        wq = False
        if d0 < d1:
            a0 = los(s, d0)
            q = math.log(d2 / d0)
            s.ak2 = max(0.0, ((d2 - d0) * (a1 - a0) - (d1 - d0) * (a2 - a0))
                        / ((d2 - d0) * math.log(d1 / d0) - (d1 - d0) * q))
            wq = s.aed >= 0.0 or s.ak2 > 0.0
            if wq:
                s.ak1 = (a2 - a0 - s.ak2 * q) / (d2 - d0)
                if s.ak1 < 0.0:
                    s.ak1 = 0.0
                    s.ak2 = dim(a2, a0) / q
                    if s.ak2 == 0.0:
                        s.ak1 = s.emd
        if not wq:
            s.ak1 = dim(a2, a1) / (d2 - d1)
            s.ak2 = 0.0
            if s.ak1 == 0.0:
                s.ak1 = s.emd
        s.ael = a2 - s.ak1 * d2 - s.ak2 * math.log(d2)
        s.diag.update({'d0': d0, 'd1': d1, 'd2': d2, 'a1': a1, 'a2': a2})
        aref = s.ael + s.ak1 * d + s.ak2 * math.log(d)
        s.region = 'line of sight'
    else:
        scatter_setup(s)
        d5 = s.dla + 200e3
        d6 = d5 + 200e3
        a6 = scatter(s, d6)
        a5 = scatter(s, d5)
        if a5 < 1000.0:
            s.ems = (a6 - a5) / 200e3
            s.dx = max(s.dlsa, s.dla + 0.3 * s.xae * math.log(47.7 * s.wn),
                       (a5 - s.aed - s.ems * d5) / (s.emd - s.ems))
            s.aes = (s.emd - s.ems) * s.dx + s.aed
        else:
            s.ems = s.emd
            s.aes = s.aed
            s.dx = 10e6
        s.diag.update({'d5': d5, 'd6': d6, 'a5': a5, 'a6': a6})
        if d > s.dx:
            aref = s.aes + s.ems * d
            s.region = 'troposcatter'
        else:
            aref = s.aed + s.emd * d
            s.region = 'diffraction'
    s.aref = max(aref, 0.0)


# ------------------------------------------------------ variability
def curve(c1, c2, x1, x2, x3, de):
    return (c1 + c2 / (1.0 + ((de - x2) / x3) ** 2)) * (de / x1) ** 2 / (1.0 + (de / x1) ** 2)


def variability(s, zzt, zzl, zzc, klim, mdvar):
    if klim <= 0 or klim > 7:
        klim = 5
        s.kwx = max(s.kwx, 2)
    (cv1, cv2, yv1, yv2, yv3, csm1, csm2, ysm1, ysm2, ysm3,
     csp1, csp2, ysp1, ysp2, ysp3, csd1, zd, cfm1, cfm2, cfm3,
     cfp1, cfp2, cfp3) = CLIMATE[klim]
    kdv = mdvar
    ws = kdv >= 20
    if ws:
        kdv -= 20
    w1 = kdv >= 10
    if w1:
        kdv -= 10
    if kdv < 0 or kdv > 3:
        kdv = 0
        s.kwx = max(s.kwx, 2)
    q = math.log(0.133 * s.wn)
    gm = cfm1 + cfm2 / ((cfm3 * q) ** 2 + 1.0)
    gp = cfp1 + cfp2 / ((cfp3 * q) ** 2 + 1.0)
    dexa = (math.sqrt(18e6 * s.he[0]) + math.sqrt(18e6 * s.he[1])
            + (575.7e12 / s.wn) ** THIRD)
    if s.dist < dexa:
        de = 130e3 * s.dist / dexa
    else:
        de = 130e3 + s.dist - dexa
    vmd = curve(cv1, cv2, yv1, yv2, yv3, de)
    sgtm = curve(csm1, csm2, ysm1, ysm2, ysm3, de) * gm
    sgtp = curve(csp1, csp2, ysp1, ysp2, ysp3, de) * gp
    sgtd = sgtp * csd1
    tgtd = (sgtp - sgtd) * zd
    if w1:
        sgl = 0.0
    else:
        q = (1.0 - 0.8 * math.exp(-s.dist / 50e3)) * s.dh * s.wn
        sgl = 10.0 * q / (q + 13.0)
    if ws:
        vs0 = 0.0
    else:
        vs0 = (5.0 + 3.0 * math.exp(-de / 100e3)) ** 2
    zt, zl, zc = zzt, zzl, zzc
    if kdv == 0:
        zt = zc
        zl = zc
    elif kdv == 1:
        zl = zc
    elif kdv == 2:
        zl = zt
    if abs(zt) > 3.1 or abs(zl) > 3.1 or abs(zc) > 3.1:
        s.kwx = max(s.kwx, 1)
    if zt < 0.0:
        sgt = sgtm
    elif zt <= zd:
        sgt = sgtp
    else:
        sgt = sgtd + tgtd / zt
    vs = vs0 + (sgt * zt) ** 2 / (7.8 + zc * zc) + (sgl * zl) ** 2 / (24.0 + zc * zc)
    if kdv == 0:
        yr = 0.0
        sgc = math.sqrt(sgt * sgt + sgl * sgl + vs)
    elif kdv == 1:
        yr = sgt * zt
        sgc = math.sqrt(sgl * sgl + vs)
    elif kdv == 2:
        yr = math.sqrt(sgt * sgt + sgl * sgl) * zt
        sgc = math.sqrt(vs)
    else:
        yr = sgt * zt + sgl * zl
        sgc = math.sqrt(vs)
    a = s.aref - vmd - yr - sgc * zc
    if a < 0.0:
        a = a * (29.0 - a) / (29.0 - 10.0 * a)
    s.vdiag = {'de': de, 'vmd': vmd, 'sgtm': sgtm, 'sgtp': sgtp, 'sgt': sgt,
               'sgl': sgl, 'vs0': vs0, 'yr': yr, 'sgc': sgc, 'zt': zt, 'zc': zc}
    return a


# ------------------------------------------------------ point-to-point entry
def itm_point_to_point(pfl, tht, rht, eps, sgm, n0, fmhz, climate, pol, conf, rel):
    s = State()
    s.hg = [tht, rht]
    s.kwx = 0
    mdvar = 12
    zc = qerfi(conf)
    zr = qerfi(rel)
    n = int(pfl[0])
    ja = int(3.0 + 0.1 * pfl[0])
    jb = n - ja + 6
    zsys = sum(pfl[i] for i in range(ja - 1, jb)) / (jb - ja + 1)
    prepare_ground(s, fmhz, zsys, n0, pol, eps, sgm)
    prepare_profile(s, pfl)
    reference_attenuation(s)
    fs = 32.45 + 20.0 * math.log10(fmhz) + 20.0 * math.log10(s.dist / 1000.0)
    q = s.dist - s.dla
    t = int(q)                         # truncation toward zero
    if t < 0:
        text, number, hz = "Line-Of-Sight Mode", 0, (0.0, 0.0)
    else:
        if t == 0:
            text, hz = "Single Horizon", (s.dl[0], 0.0)
        else:
            text, hz = "Double Horizon", (s.dl[0], s.dl[1])
        # the crossover dx exists whenever the scatter set-up ran (d >= dlsa)
        if s.dist <= s.dlsa or (s.dx is not None and s.dist <= s.dx):
            text += ", Diffraction Dominant"
            number = 1
        else:
            text += ", Troposcatter Dominant"
            number = 2
    loss = variability(s, zr, 0.0, zc, climate, mdvar) + fs
    s.fs, s.zsys, s.zc, s.zr = fs, zsys, zc, zr
    return loss, text, number, hz, s.kwx, s


# ------------------------------------------------------ example profiles
def make_profile(length_m, spacing_m, base, ripple, ripple_len, hill, hill_at, hill_w):
    n = int(round(length_m / spacing_m))
    pfl = [float(n), float(spacing_m)]
    for i in range(n + 1):
        x = i * spacing_m
        z = (base + ripple * math.sin(2.0 * PI * x / ripple_len)
             + hill * math.exp(-((x - hill_at * length_m) / (hill_w * length_m)) ** 2))
        pfl.append(z)
    return pfl


EXAMPLES = [
    # name, length, spacing, base, ripple, ripple_len, hill, hill_at, hill_w,
    # tx h, rx h, f MHz
    ("A", 10e3, 100.0, 100.0, 10.0, 2500.0, 0.0, 0.5, 0.1, 30.0, 10.0, 100.0),
    ("B", 50e3, 100.0, 100.0, 10.0, 2500.0, 150.0, 0.6, 0.08, 30.0, 10.0, 1000.0),
    ("C", 200e3, 500.0, 100.0, 10.0, 2500.0, 150.0, 0.3, 0.05, 30.0, 10.0, 1000.0),
]


def main():
    for (name, L, dx_, base, rip, riplen, hill, hat, hw, ht, hr, f) in EXAMPLES:
        pfl = make_profile(L, dx_, base, rip, riplen, hill, hat, hw)
        loss, text, num, hz, err, s = itm_point_to_point(
            pfl, ht, hr, 15.0, 0.005, 301.0, f, 5, 1, 0.9, 0.9)
        print("Example %s: d = %.0f m, n = %d, spacing %.0f m, f = %.0f MHz"
              % (name, s.dist, int(pfl[0]), pfl[1], f))
        print("  zsys %.4f m  Ns %.4f  gamma_e %.6e  k %.6f  Zg %.6f%+.6fi"
              % (s.zsys, s.ens, s.gme, s.wn, s.zgnd.real, s.zgnd.imag))
        print("  delta_h %.4f m  he %.4f %.4f m  dL %.2f %.2f m  theta_e %.6f %.6f"
              % (s.dh, s.he[0], s.he[1], s.dl[0], s.dl[1], s.the[0], s.the[1]))
        print("  dLs %.2f %.2f  dlsa %.2f  dla %.2f  tha %.6f  xae %.2f"
              % (s.dls[0], s.dls[1], s.dlsa, s.dla, s.tha, s.xae))
        print("  aed %.4f  emd %.6e  afo %.4f" % (s.aed, s.emd, s.afo))
        if s.region == 'line of sight':
            print("  ael %.4f  ak1 %.6e  ak2 %.4f  wls %.6f"
                  % (s.ael, s.ak1, s.ak2, s.wls))
        else:
            print("  aes %.4f  ems %.6e  dx %.2f" % (s.aes, s.ems, s.dx))
        print("  region %s  Aref %.4f dB  free space %.4f dB" % (s.region, s.aref, s.fs))
        v = s.vdiag
        print("  zc %.6f zr %.6f  de %.2f  Vmed %.4f  sgT- %.4f sgT+ %.4f  vs0 %.4f  yr %.4f  sgc %.4f"
              % (s.zc, s.zr, v['de'], v['vmd'], v['sgtm'], v['sgtp'], v['vs0'], v['yr'], v['sgc']))
        print("  median loss (0.5/0.5) %.4f dB"
              % (variability(s, 0.0, 0.0, 0.0, 5, 12) + s.fs))
        print("  loss %.4f dB  mode '%s' (%d)  horizons %.2f %.2f  error %d"
              % (loss, text, num, hz[0], hz[1], err))
        print()


if __name__ == "__main__":
    main()
