// The Irregular Terrain Model, point-to-point form. Each step follows the published
// algorithm; the constants it rounds are taken exact (1/47.7 for the two-ray weight, the
// pi forms of the phase limit, 151.03 in both smooth-earth places).

#include "src/Radio/itm.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>

namespace aerovane {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kLosWeight = 1.0 / 47.7;
constexpr double kSmoothEarth = 151.03;
constexpr double kThird = 1.0 / 3.0;

// bv1 bv2 xv1 xv2 xv3, bsm1 bsm2 xsm1 xsm2 xsm3, bsp1 bsp2 xsp1 xsp2 xsp3,
// bsd1 bzd1, bfm1 bfm2 bfm3, bfp1 bfp2 bfp3 of the seven radio climates.
constexpr double kClimate[7][23] = {
    {-9.67, 12.7, 144.9e3, 190.3e3, 133.8e3, 2.13, 159.5, 762.2e3, 123.6e3, 94.5e3, 2.11, 102.3, 636.9e3,
     134.8e3, 95.6e3, 1.224, 1.282, 1.00, 0.00, 0.00, 1.00, 0.00, 0.00},
    {-0.62, 9.19, 228.9e3, 205.2e3, 143.6e3, 2.66, 7.67, 100.4e3, 172.5e3, 136.4e3, 6.87, 15.53, 138.7e3,
     143.7e3, 98.6e3, 0.801, 2.161, 1.00, 0.00, 0.00, 0.93, 0.31, 2.00},
    {1.26, 15.5, 262.6e3, 185.2e3, 99.8e3, 6.11, 6.65, 138.2e3, 242.2e3, 178.6e3, 10.08, 9.60, 165.3e3,
     225.7e3, 129.7e3, 1.380, 1.282, 1.00, 0.00, 0.00, 1.00, 0.00, 0.00},
    {-9.21, 9.05, 84.1e3, 101.1e3, 98.6e3, 1.98, 13.11, 139.1e3, 132.7e3, 193.5e3, 3.68, 159.3, 464.4e3,
     93.1e3, 94.2e3, 1.000, 20.0, 1.00, 0.00, 0.00, 0.93, 0.19, 1.79},
    {-0.62, 9.19, 228.9e3, 205.2e3, 143.6e3, 2.68, 7.16, 93.7e3, 186.8e3, 133.5e3, 4.75, 8.12, 93.2e3,
     135.9e3, 113.4e3, 1.224, 1.282, 0.92, 0.25, 1.77, 0.93, 0.31, 2.00},
    {-0.39, 2.86, 141.7e3, 315.9e3, 167.4e3, 6.86, 10.38, 187.8e3, 169.6e3, 108.9e3, 8.58, 13.97, 216.0e3,
     152.0e3, 122.7e3, 1.518, 1.282, 1.00, 0.00, 0.00, 1.00, 0.00, 0.00},
    {3.15, 857.9, 2222.0e3, 164.8e3, 116.3e3, 8.51, 169.8, 609.8e3, 119.9e3, 106.6e3, 8.43, 8.19, 136.2e3,
     188.5e3, 122.9e3, 1.518, 1.282, 1.00, 0.00, 0.00, 1.00, 0.00, 0.00},
};

// Positive difference, as Fortran's DIM: dim(5, 3) is 2 and dim(3, 5) is 0.
double dim(double x, double y) { return x > y ? x - y : 0.0; }

/// The state the steps of one computation share.
struct State {
    // Index 0 is the transmitter and 1 the receiver. The steps must run as prepareGround(),
    // prepareProfile(), referenceAttenuation(), variability(), since each reads what the earlier
    // ones stored.
    std::array<double, 2> hg{}, he{}, dl{}, the{}, dls{};
    // Path length in metres, wave number, surface refractivity, effective earth curvature per
    // metre and terrain irregularity in metres.
    double dist = 0, wn = 0, ens = 0, gme = 0, dh = 0;
    std::complex<double> zgnd;
    // Sum of the smooth-earth horizon distances, sum of the actual ones, and the total horizon
    // angle.
    double dlsa = 0, dla = 0, tha = 0, xae = 0;
    // diffraction
    double wd1 = 0, xd1 = 0, afo = 0, qk = 0, aht = 0, xht = 0, aed = 0, emd = 0;
    // line of sight
    double wls = 0, ael = 0, ak1 = 0, ak2 = 0;
    // scatter
    double ad = 0, rr = 0, etq = 0, h0s = 0, aes = 0, ems = 0, dx = -1;
    double aref = 0;
    // 0 line of sight, 1 diffraction, 2 scatter.
    int region = 0;
    // Highest warning so far. Lower codes go through max() and 4, the top one, is assigned
    // outright, so it never falls.
    int kwx = 0;
};

void prepareGround(State& s, double fmhz, double zsys, double n0, int pol, double eps, double sgm)
{
    s.wn = fmhz / 47.7;
    s.ens = n0;
    if (zsys != 0.0)
        s.ens *= std::exp(-zsys / 9460.0);
    // A refractivity of 301 gives about 117.8e-9, three quarters of 157e-9: the usual 4/3 earth.
    s.gme = 157e-9 * (1.0 - 0.04665 * std::exp(s.ens / 179.3));
    const std::complex<double> zq(eps, 376.62 * sgm / s.wn);
    s.zgnd = std::sqrt(zq - 1.0);
    // Polarization 0 is horizontal; any other value takes the vertical form.
    if (pol != 0)
        s.zgnd = s.zgnd / zq;
}

/// Trapezoid-weighted least-squares line over the samples covering [x1, x2] (metres) of a
/// profile laid out as the model's; its heights at the two ends of the profile.
std::pair<double, double> lsqFit(const double* z, double x1, double x2)
{
    const double xn = z[0];
    // The range is widened outward to whole samples. With 10 intervals of 100 m, 250 to 730 m
    // becomes samples 2 to 8.
    double xa = std::trunc(dim(x1 / z[1], 0.0));
    double xb = xn - std::trunc(dim(xn, x2 / z[1]));
    // When both ends land on one sample the range grows by one interval each way, within the
    // profile, so that m is not zero in the divisions below.
    if (xb <= xa) {
        xa = dim(xa, 1.0);
        xb = xn - dim(xn, xb + 1.0);
    }
    int ja = static_cast<int>(xa);
    const int jb = static_cast<int>(xb);
    const double m = xb - xa;
    double x = -0.5 * m;
    const double xc = xb + x;
    // x is measured from the middle of the range, which separates mean and slope. The two end
    // samples count half, and the loop adds the inner ones in full.
    double a = 0.5 * (z[ja + 2] + z[jb + 2]);
    double b = 0.5 * (z[ja + 2] - z[jb + 2]) * x;
    const int inner = jb - ja + 1;
    for (int i = 2; i < inner; ++i) {
        ++ja;
        x += 1.0;
        a += z[ja + 2];
        b += z[ja + 2] * x;
    }
    a /= m;
    // The divisor is the weighted sum of x squared. For heights 0, 10, 20 the sum b is 10 and m is
    // 2, so the slope is 10 * 12 / (6 * 2) = 10 per interval.
    b = b * 12.0 / ((m * m + 2.0) * m);
    // The line is extended past [x1, x2] to both ends of the whole profile.
    return {a - b * xc, a + b * (xn - xc)};
}

// Resamples the range, removes its straight-line trend and takes the spread between the upper and
// lower tenth of what is left, scaled up to the value a long path would show.
double terrainIrregularity(const double* pfl, double x1, double x2)
{
    const int np = static_cast<int>(pfl[0]);
    double xa = x1 / pfl[1];
    const double xb = x2 / pfl[1];
    if (xb - xa < 2.0)
        return 0.0;
    // A span of 92 intervals gives ka = 10, n = 95 and kb = 86. The limits on ka keep n between 35
    // and 245.
    int ka = static_cast<int>(0.1 * (xb - xa + 8.0));
    ka = std::min(std::max(4, ka), 25);
    const int n = 10 * ka - 5;
    const int kb = n - ka + 1;
    const double sn = n - 1;
    // Laid out like a profile, with count, spacing and heights, because lsqFit() reads it.
    std::vector<double> s(n + 2);
    s[0] = sn;
    s[1] = 1.0;
    const double step = (xb - xa) / sn;
    // k is the sample to the right and xa becomes the offset back from it. A position of 3.4 gives
    // k = 4 and xa = -0.6, thus 0.6 of sample 3 and 0.4 of sample 4.
    int k = static_cast<int>(xa + 1.0);
    xa -= k;
    for (int j = 0; j < n; ++j) {
        // The bound on k keeps the reads below inside the profile.
        while (xa > 0.0 && k < np) {
            xa -= 1.0;
            ++k;
        }
        s[j + 2] = pfl[k + 2] + (pfl[k + 2] - pfl[k + 1]) * xa;
        xa += step;
    }
    const auto [za, zb] = lsqFit(s.data(), 0.0, sn);
    const double slope = (zb - za) / sn;
    std::vector<double> res(n);
    for (int j = 0; j < n; ++j)
        res[j] = s[j + 2] - (za + slope * j);
    std::sort(res.begin(), res.end(), std::greater<double>());
    // After the descending sort this is the ka-th highest residual minus the ka-th lowest; for n =
    // 95, the 10th from either end.
    const double dhs = res[ka - 1] - res[kb - 1];
    // diffraction() and lineOfSight() multiply by the same expression at their own distance, which
    // turns the long-path value back into a local one.
    return dhs / (1.0 - 0.8 * std::exp(-(x2 - x1) / 50e3));
}

// Starts both ends on the ray that joins the antennas and lifts an end's ray whenever a sample
// stands above it. The last sample to lift it is that end's horizon.
void horizons(State& s, const double* pfl)
{
    const int np = static_cast<int>(pfl[0]);
    const double xi = pfl[1];
    const double za = pfl[2] + s.hg[0];
    const double zb = pfl[np + 2] + s.hg[1];
    const double qc = 0.5 * s.gme;
    double q = qc * s.dist;
    const double t = (zb - za) / s.dist;
    s.the = {t - q, -t - q};
    // An unobstructed path keeps the full length at both ends; prepareProfile() recognises it by
    // that.
    s.dl = {s.dist, s.dist};
    if (np < 2)
        return;
    double sa = 0.0, sb = s.dist;
    bool found = false;
    for (int i = 1; i < np; ++i) {
        sa += xi;
        sb -= xi;
        // Height of the sample above the transmitter's present ray, earth curvature included.
        // Adding q / sa to the angle makes the ray just touch the sample.
        q = pfl[i + 2] - (qc * sa + s.the[0]) * sa - za;
        if (q > 0.0) {
            s.the[0] += q / sa;
            s.dl[0] = sa;
            found = true;
        }
        // Until something blocks the transmitter both ends share one ray, so the receiver's test
        // could find nothing earlier.
        if (found) {
            q = pfl[i + 2] - (qc * sb + s.the[1]) * sb - zb;
            if (q > 0.0) {
                s.the[1] += q / sb;
                s.dl[1] = sb;
            }
        }
    }
}

void prepareProfile(State& s, const double* pfl)
{
    s.dist = pfl[0] * pfl[1];
    const int np = static_cast<int>(pfl[0]);
    horizons(s, pfl);
    std::array<double, 2> xl;
    // Leaves the ground next to each antenna out of the fits: 10 m height and a 40 km horizon skip
    // min(150, 4000) = 150 m.
    for (int j = 0; j < 2; ++j)
        xl[j] = std::min(15.0 * s.hg[j], 0.1 * s.dl[j]);
    // From here xl[1] is a position from the start of the profile, no longer a length from its
    // end.
    xl[1] = s.dist - xl[1];
    s.dh = terrainIrregularity(pfl, xl[0], xl[1]);
    // A clear path has horizons that sum to twice the distance, and one shared obstacle gives
    // exactly the distance, so 1.5 tells the two apart.
    if (s.dl[0] + s.dl[1] > 1.5 * s.dist) {  // line of sight
        const auto [za, zb] = lsqFit(pfl, xl[0], xl[1]);
        // Ground above the fitted line adds to the antenna's height, while a terminal in a dip
        // loses nothing; he is never below hg.
        s.he[0] = s.hg[0] + dim(pfl[2], za);
        s.he[1] = s.hg[1] + dim(pfl[np + 2], zb);
        auto horizon = [&](int j) {
            return std::sqrt(2.0 * s.he[j] / s.gme) * std::exp(-0.07 * std::sqrt(s.dh / std::max(s.he[j], 5.0)));
        };
        for (int j = 0; j < 2; ++j)
            s.dl[j] = horizon(j);
        double q = s.dl[0] + s.dl[1];
        // If the estimated horizons fall short of the path, the heights are raised. Distance grows
        // with the root of height, so a 20 km sum on a 30 km path multiplies them by 1.5 squared,
        // 2.25.
        if (q <= s.dist) {
            q = (s.dist / q) * (s.dist / q);
            for (int j = 0; j < 2; ++j) {
                s.he[j] *= q;
                s.dl[j] = horizon(j);
            }
        }
        // Replaces the angles from horizons() with ones that match the estimated horizon
        // distances.
        for (int j = 0; j < 2; ++j) {
            q = std::sqrt(2.0 * s.he[j] / s.gme);
            s.the[j] = (0.65 * s.dh * (q / s.dl[j] - 1.0) - 2.0 * s.he[j]) / q;
        }
    } else {  // beyond the horizon
        // Each terminal is fitted to its own foreground, up to nine tenths of the way to its
        // horizon. The horizon distances and angles found on the profile are kept.
        const double za = lsqFit(pfl, xl[0], 0.9 * s.dl[0]).first;
        const double zb = lsqFit(pfl, s.dist - 0.9 * s.dl[1], xl[1]).second;
        s.he[0] = s.hg[0] + dim(pfl[2], za);
        s.he[1] = s.hg[1] + dim(pfl[np + 2], zb);
    }
}

// Computes the parts of the diffraction loss that do not depend on distance. It needs dla, dlsa
// and tha, and must run before diffraction().
void diffractionSetup(State& s)
{
    double q = s.hg[0] * s.hg[1];
    const double qk = s.he[0] * s.he[1] - q;
    q += 10.0;
    s.wd1 = std::sqrt(1.0 + qk / q);
    s.xd1 = s.dla + s.tha / s.gme;
    q = (1.0 - 0.8 * std::exp(-s.dlsa / 50e3)) * s.dh;
    q *= 0.78 * std::exp(-std::pow(q / 16.0, 0.25));
    // The clutter allowance is held to 15 dB.
    s.afo = std::min(15.0, 2.171 * std::log(1.0 + 4.77e-4 * s.hg[0] * s.hg[1] * s.wn * q));
    s.qk = 1.0 / std::abs(s.zgnd);
    s.aht = 20.0;
    s.xht = 0.0;
    for (int j = 0; j < 2; ++j) {
        // Radius of the earth on which an antenna of height he would have its horizon at dl.
        const double a = 0.5 * s.dl[j] * s.dl[j] / s.he[j];
        const double wa = std::pow(a * s.wn, kThird);
        const double pk = s.qk / wa;
        q = (1.607 - pk) * kSmoothEarth * wa * s.dl[j] / a;
        s.xht += q;
        s.aht += itm::heightGain(q, pk);
    }
}

// Mixes a double knife-edge loss (ak) with a rounded-earth loss (ar) and adds the clutter term.
// The distance must exceed dla, or ds would not be positive; both calls pass at least 1.3787 * xae
// more than that.
double diffraction(const State& s, double d)
{
    const double th = s.tha + d * s.gme;
    const double ds = d - s.dla;
    double q = 0.0795775 * s.wn * ds * th * th;
    const double ak =
        itm::knifeEdge(q * s.dl[0] / (ds + s.dl[0])) + itm::knifeEdge(q * s.dl[1] / (ds + s.dl[1]));
    const double a = ds / th;
    const double wa = std::pow(a * s.wn, kThird);
    const double pk = s.qk / wa;
    q = (1.607 - pk) * kSmoothEarth * wa * th + s.xht;
    const double ar = 0.05751 * q - 4.343 * std::log(q) - s.aht;
    q = (s.wd1 + s.xd1 / d) * std::min((1.0 - 0.8 * std::exp(-d / 50e3)) * s.dh * s.wn, 6283.2);
    // Smooth ground gives q = 0 and weight 1, all rounded earth. At q = 625 the weight is 25.1 /
    // 50.1, about one half, and rougher terrain moves it towards the knife edges.
    const double wd = 25.1 / (25.1 + std::sqrt(q));
    return ar * wd + (1.0 - wd) * ak + s.afo;
}

// Weight of the two-ray result: 1 over smooth ground, falling as irregularity or frequency rises.
void losSetup(State& s) { s.wls = kLosWeight / (kLosWeight + s.wn * s.dh / std::max(10e3, s.dlsa)); }

double lineOfSight(const State& s, double d)
{
    double q = (1.0 - 0.8 * std::exp(-d / 50e3)) * s.dh;
    const double sig = 0.78 * q * std::exp(-std::pow(q / 16.0, 0.25));
    q = s.he[0] + s.he[1];
    const double sps = q / std::sqrt(d * d + q * q);
    // The ground's reflection coefficient, weakened by roughness; the exponent is capped at 10.
    std::complex<double> r = (sps - s.zgnd) / (sps + s.zgnd) * std::exp(-std::min(10.0, s.wn * sig * sps));
    q = std::norm(r);
    // A very weak reflection is scaled up until its squared magnitude equals sps, the sine of the
    // grazing angle.
    if (q < 0.25 || q < sps)
        r = r * std::sqrt(sps / q);
    const double ad = s.emd * d + s.aed;
    double phi = s.wn * s.he[0] * s.he[1] * 2.0 / d;
    // Bends the phase so that it nears pi without reaching it. Both forms give pi / 2 at the
    // switch, so the curve has no jump.
    if (phi > kPi / 2.0)
        phi = kPi - (kPi * kPi / 4.0) / phi;
    const double at = -4.343 * std::log(std::norm(std::complex<double>(std::cos(phi), -std::sin(phi)) + r));
    return (at - ad) * s.wls + ad;
}

void scatterSetup(State& s)
{
    s.ad = s.dl[0] - s.dl[1];
    s.rr = s.he[1] / s.he[0];
    // Keeps ad from being negative by swapping the roles of the ends; the height ratio must be
    // inverted with it.
    if (s.ad < 0.0) {
        s.ad = -s.ad;
        s.rr = 1.0 / s.rr;
    }
    s.etq = (5.67e-6 * s.ens - 2.32e-3) * s.ens + 0.031;
    // A negative start marks that no scatter() result is stored yet.
    s.h0s = -15.0;
}

// Leaves its gain term in h0s for the next call, so the order of calls changes the result.
double scatter(State& s, double d)
{
    double h0;
    if (s.h0s > 15.0) {
        h0 = s.h0s;
    } else {
        const double th = s.the[0] + s.the[1] + d * s.gme;
        double r2 = 2.0 * s.wn * th;
        const double r1 = r2 * s.he[0];
        r2 *= s.he[1];
        // With both antennas this low in wavelengths the method gives no answer; 1001 signals it
        // to the caller, which tests for values below 1000.
        if (r1 < 0.2 && r2 < 0.2)
            return 1001.0;
        double ss = (d - s.ad) / (d + s.ad);
        // Uses ss before its lower limit is applied on the next line.
        double q = s.rr / ss;
        ss = std::max(0.1, ss);
        q = std::min(std::max(0.1, q), 10.0);
        const double z0 = (d - s.ad) * (d + s.ad) * th * 0.25 / d;
        const double et = (s.etq * std::exp(-std::pow(std::min(1.7, z0 / 8.0e3), 6)) + 1.0) * z0 / 1.7556e3;
        const double ett = std::max(et, 1.0);
        h0 = (itm::frequencyGain(r1, ett) + itm::frequencyGain(r2, ett)) * 0.5;
        // The correction may at most double h0.
        h0 += std::min(h0, (1.38 - std::log(ett)) * std::log(ss) * std::log(q) * 0.49);
        h0 = dim(h0, 0.0);
        // Below et = 1 the value found for et = 1 is blended with a closed form for et = 0.
        if (et < 1.0) {
            const double g = (1.0 + 1.4142 / r1) * (1.0 + 1.4142 / r2);
            h0 = et * h0 + (1.0 - et) * 4.343 * std::log(g * g * (r1 + r2) / (r1 + r2 + 2.8284));
        }
        // A large value gives way to the one from the preceding call, which keeps the two sampled
        // distances consistent.
        if (h0 > 15.0 && s.h0s >= 0.0)
            h0 = s.h0s;
    }
    s.h0s = h0;
    const double th = s.tha + d * s.gme;
    // 47.7 * wn is the frequency in MHz again.
    return itm::scatterF(th * d) + 4.343 * std::log(47.7 * s.wn * std::pow(th, 4))
           - 0.1 * (s.ens - 301.0) * std::exp(-th * d / 40e3) + h0;
}

// Builds the attenuation relative to free space as a curve over distance, made of line-of-sight,
// diffraction and scatter pieces that meet at their borders, and reads it at the path length.
void referenceAttenuation(State& s)
{
    for (int j = 0; j < 2; ++j)
        s.dls[j] = std::sqrt(2.0 * s.he[j] / s.gme);
    s.dlsa = s.dls[0] + s.dls[1];
    s.dla = s.dl[0] + s.dl[1];
    // The lower bound keeps the angle used in diffraction() positive beyond the horizons.
    s.tha = std::max(s.the[0] + s.the[1], -s.dla * s.gme);
    // wn limits equal to about 40 MHz and 10 GHz; the wider pair further down is about 20 MHz and
    // 20 GHz.
    if (s.wn < 0.838 || s.wn > 210.0)
        s.kwx = std::max(s.kwx, 1);
    for (int j = 0; j < 2; ++j)
        if (s.hg[j] < 1.0 || s.hg[j] > 1000.0)
            s.kwx = std::max(s.kwx, 1);
    for (int j = 0; j < 2; ++j)
        if (std::abs(s.the[j]) > 200e-3 || s.dl[j] < 0.1 * s.dls[j] || s.dl[j] > 3.0 * s.dls[j])
            s.kwx = std::max(s.kwx, 3);
    if (s.ens < 250.0 || s.ens > 400.0 || s.gme < 75e-9 || s.gme > 250e-9 || s.zgnd.real() <= 0.0
        || s.wn < 0.419 || s.wn > 420.0)
        s.kwx = 4;
    for (int j = 0; j < 2; ++j)
        if (s.hg[j] < 0.5 || s.hg[j] > 3000.0)
            s.kwx = 4;
    const double dmin = std::abs(s.he[0] - s.he[1]) / 200e-3;
    diffractionSetup(s);
    s.xae = std::pow(s.wn * s.gme * s.gme, -kThird);
    // Two distances beyond the horizons fix the straight diffraction line aed + emd * d.
    const double d3 = std::max(s.dlsa, 1.3787 * s.xae + s.dla);
    const double d4 = d3 + 2.7574 * s.xae;
    const double a3 = diffraction(s, d3);
    const double a4 = diffraction(s, d4);
    s.emd = (a4 - a3) / (d4 - d3);
    s.aed = a3 - s.emd * d3;
    const double d = s.dist;
    if (d > 0.0) {
        if (d > 1000e3)
            s.kwx = std::max(s.kwx, 1);
        if (d < dmin)
            s.kwx = std::max(s.kwx, 3);
        if (d < 1e3 || d > 2000e3)
            s.kwx = 4;
    }
    double aref;
    if (d < s.dlsa) {
        losSetup(s);
        const double d2 = s.dlsa;
        const double a2 = s.aed + d2 * s.emd;
        double d0 = 1.908 * s.wn * s.he[0] * s.he[1];
        double d1;
        if (s.aed >= 0.0) {
            d0 = std::min(d0, 0.5 * s.dla);
            d1 = d0 + 0.25 * (s.dla - d0);
        } else {
            d1 = std::max(-s.aed / s.emd, 0.25 * s.dla);
        }
        const double a1 = lineOfSight(s, d1);
        bool wq = false;
        // Fits ael + ak1 * d + ak2 * ln(d) through three points, with neither slope allowed below
        // zero.
        if (d0 < d1) {
            const double a0 = lineOfSight(s, d0);
            const double q = std::log(d2 / d0);
            s.ak2 = std::max(0.0, ((d2 - d0) * (a1 - a0) - (d1 - d0) * (a2 - a0))
                                      / ((d2 - d0) * std::log(d1 / d0) - (d1 - d0) * q));
            wq = s.aed >= 0.0 || s.ak2 > 0.0;
            if (wq) {
                s.ak1 = (a2 - a0 - s.ak2 * q) / (d2 - d0);
                // A negative linear term is dropped and the logarithmic one refitted to the outer
                // two points.
                if (s.ak1 < 0.0) {
                    s.ak1 = 0.0;
                    s.ak2 = dim(a2, a0) / q;
                    if (s.ak2 == 0.0)
                        s.ak1 = s.emd;
                }
            }
        }
        // Fallback without the logarithm: a straight line through a1 and a2, or the diffraction
        // slope if that would be flat.
        if (!wq) {
            s.ak1 = dim(a2, a1) / (d2 - d1);
            s.ak2 = 0.0;
            if (s.ak1 == 0.0)
                s.ak1 = s.emd;
        }
        // Makes the curve pass through a2 at dlsa, where the diffraction line takes over.
        s.ael = a2 - s.ak1 * d2 - s.ak2 * std::log(d2);
        aref = s.ael + s.ak1 * d + s.ak2 * std::log(d);
        s.region = 0;
    } else {
        scatterSetup(s);
        const double d5 = s.dla + 200e3;
        const double d6 = d5 + 200e3;
        // The farther point goes first because scatter() carries its gain term over to the second
        // call.
        const double a6 = scatter(s, d6);
        const double a5 = scatter(s, d5);
        if (a5 < 1000.0) {
            s.ems = (a6 - a5) / 200e3;
            // The last of the three candidates is where the scatter and diffraction lines cross.
            s.dx = std::max({s.dlsa, s.dla + 0.3 * s.xae * std::log(47.7 * s.wn),
                             (a5 - s.aed - s.ems * d5) / (s.emd - s.ems)});
            // Shifts the scatter line to meet the diffraction line at dx, so there is no step
            // there.
            s.aes = (s.emd - s.ems) * s.dx + s.aed;
        } else {
            // No scatter result: the crossover is put at 10,000 km and the diffraction line serves
            // up to there.
            s.ems = s.emd;
            s.aes = s.aed;
            s.dx = 10e6;
        }
        if (d > s.dx) {
            aref = s.aes + s.ems * d;
            s.region = 2;
        } else {
            aref = s.aed + s.emd * d;
            s.region = 1;
        }
    }
    s.aref = std::max(aref, 0.0);
}

// Zero at de = 0, and tends to c1 for very large de.
double curve(double c1, double c2, double x1, double x2, double x3, double de)
{
    const double r = (de - x2) / x3, t = de / x1;
    return (c1 + c2 / (1.0 + r * r)) * t * t / (1.0 + t * t);
}

// Turns the reference attenuation into the value for the wanted quantiles, given as standard
// normal deviates for time (zzt), location (zzl) and confidence (zzc).
double variability(State& s, double zzt, double zzl, double zzc, int klim, int mdvar)
{
    if (klim <= 0 || klim > 7) {
        klim = 5;
        s.kwx = std::max(s.kwx, 2);
    }
    const double* c = kClimate[klim - 1];
    const double cv1 = c[0], cv2 = c[1], yv1 = c[2], yv2 = c[3], yv3 = c[4];
    const double csm1 = c[5], csm2 = c[6], ysm1 = c[7], ysm2 = c[8], ysm3 = c[9];
    const double csp1 = c[10], csp2 = c[11], ysp1 = c[12], ysp2 = c[13], ysp3 = c[14];
    const double csd1 = c[15], zd = c[16], cfm1 = c[17], cfm2 = c[18], cfm3 = c[19];
    const double cfp1 = c[20], cfp2 = c[21], cfp3 = c[22];
    // mdvar is a mode from 0 to 3, plus 10 to drop location variability and plus 20 to drop
    // situation variability. The 12 passed below means mode 2 without the location term.
    int kdv = mdvar;
    const bool ws = kdv >= 20;
    if (ws)
        kdv -= 20;
    const bool w1 = kdv >= 10;
    if (w1)
        kdv -= 10;
    if (kdv < 0 || kdv > 3) {
        kdv = 0;
        s.kwx = std::max(s.kwx, 2);
    }
    double q = std::log(0.133 * s.wn);
    const double gm = cfm1 + cfm2 / ((cfm3 * q) * (cfm3 * q) + 1.0);
    const double gp = cfp1 + cfp2 / ((cfp3 * q) * (cfp3 * q) + 1.0);
    const double dexa = std::sqrt(18e6 * s.he[0]) + std::sqrt(18e6 * s.he[1]) + std::pow(575.7e12 / s.wn, kThird);
    // Paths shorter than dexa map in proportion onto 0 to 130 km; beyond it each metre adds one,
    // and the two parts join at 130 km.
    const double de = s.dist < dexa ? 130e3 * s.dist / dexa : 130e3 + s.dist - dexa;
    const double vmd = curve(cv1, cv2, yv1, yv2, yv3, de);
    const double sgtm = curve(csm1, csm2, ysm1, ysm2, ysm3, de) * gm;
    const double sgtp = curve(csp1, csp2, ysp1, ysp2, ysp3, de) * gp;
    const double sgtd = sgtp * csd1;
    // Chosen so that sgtd + tgtd / zt equals sgtp at zt = zd, which joins the two branches further
    // down.
    const double tgtd = (sgtp - sgtd) * zd;
    double sgl = 0.0;
    if (!w1) {
        q = (1.0 - 0.8 * std::exp(-s.dist / 50e3)) * s.dh * s.wn;
        sgl = 10.0 * q / (q + 13.0);
    }
    double vs0 = 0.0;
    if (!ws) {
        const double v = 5.0 + 3.0 * std::exp(-de / 100e3);
        vs0 = v * v;
    }
    double zt = zzt, zl = zzl;
    const double zc = zzc;
    // Modes with fewer separate deviates reuse one for another; in mode 2 the location value
    // passed in is overwritten by zt.
    if (kdv == 0) {
        zt = zc;
        zl = zc;
    } else if (kdv == 1) {
        zl = zc;
    } else if (kdv == 2) {
        zl = zt;
    }
    if (std::abs(zt) > 3.1 || std::abs(zl) > 3.1 || std::abs(zc) > 3.1)
        s.kwx = std::max(s.kwx, 1);
    double sgt;
    if (zt < 0.0)
        sgt = sgtm;
    else if (zt <= zd)
        sgt = sgtp;
    else
        sgt = sgtd + tgtd / zt;
    const double vs = vs0 + (sgt * zt) * (sgt * zt) / (7.8 + zc * zc) + (sgl * zl) * (sgl * zl) / (24.0 + zc * zc);
    double yr, sgc;
    if (kdv == 0) {
        yr = 0.0;
        sgc = std::sqrt(sgt * sgt + sgl * sgl + vs);
    } else if (kdv == 1) {
        yr = sgt * zt;
        sgc = std::sqrt(sgl * sgl + vs);
    } else if (kdv == 2) {
        yr = std::sqrt(sgt * sgt + sgl * sgl) * zt;
        sgc = std::sqrt(vs);
    } else {
        yr = sgt * zt + sgl * zl;
        sgc = std::sqrt(vs);
    }
    double a = s.aref - vmd - yr - sgc * zc;
    // Compresses gains over free space: -10 becomes -10 * 39 / 129, about -3.
    if (a < 0.0)
        a = a * (29.0 - a) / (29.0 - 10.0 * a);
    return a;
}

} // namespace

namespace itm {

// Takes the square of the diffraction parameter. Both forms give about 20.56 dB at the border of
// 5.76.
double knifeEdge(double v2)
{
    if (v2 <= 5.76)
        return 6.02 + 9.11 * std::sqrt(v2) - 1.27 * v2;
    return 12.953 + 4.343 * std::log(v2);
}

double heightGain(double x, double pk)
{
    double f;
    if (x <= 200.0) {
        const double w = -std::log(pk);
        if (pk < 1e-5 || x * w * w * w > 5495.0) {
            f = -117.0;
            if (x > 1.0)
                f = 17.372 * std::log(x) + f;
        } else {
            f = 2.5e-5 * x * x / pk - 8.686 * w - 15.0;
        }
    } else {
        f = 0.05751 * x - 4.343 * std::log(x);
        // Fades between the two forms: w is about 0.99 at x = 200 and 0.001 at 2000.
        if (x < 2000.0) {
            const double w = 0.0134 * x * std::exp(-0.005 * x);
            f = (1.0 - w) * f + w * (17.372 * std::log(x) - 117.0);
        }
    }
    return f;
}

// Interpolates between curves for whole et from 1 to 5: 2.3 takes 0.7 of the second and 0.3 of the
// third. Outside that range the end curve is used, with q = 0 so that a[it] is not read past the
// table.
double frequencyGain(double r, double et)
{
    static constexpr double a[5] = {25.0, 80.0, 177.0, 395.0, 705.0};
    static constexpr double b[5] = {24.0, 45.0, 68.0, 80.0, 105.0};
    int it = static_cast<int>(et);
    double q;
    if (it <= 0) {
        it = 1;
        q = 0.0;
    } else if (it >= 5) {
        it = 5;
        q = 0.0;
    } else {
        q = et - it;
    }
    const double x = (1.0 / r) * (1.0 / r);
    double h = 4.343 * std::log((a[it - 1] * x + b[it - 1]) * x + 1.0);
    if (q != 0.0)
        h = (1.0 - q) * h + q * 4.343 * std::log((a[it] * x + b[it]) * x + 1.0);
    return h;
}

double scatterF(double td)
{
    double a, b, c;
    if (td <= 10e3) {
        a = 133.4, b = 0.332e-3, c = -4.343;
    } else if (td <= 70e3) {
        a = 104.6, b = 0.212e-3, c = -1.086;
    } else {
        a = 71.8, b = 0.157e-3, c = 2.171;
    }
    return a + b * td + c * std::log(td);
}

// Deviate exceeded with probability q: 0.5 gives about 0 and 0.9 about -1.28.
double inverseNormal(double q)
{
    constexpr double c0 = 2.515516698, c1 = 0.802853, c2 = 0.010328;
    constexpr double d1 = 1.432788, d2 = 0.189269, d3 = 0.001308;
    const double x = 0.5 - q;
    // The floor keeps the logarithm finite for q of 0 or 1, where the result is about 4.75 in
    // size.
    double t = std::max(0.5 - std::abs(x), 0.000001);
    t = std::sqrt(-2.0 * std::log(t));
    const double v = t - ((c2 * t + c1) * t + c0) / (((d3 * t + d2) * t + d1) * t + 1.0);
    return x < 0.0 ? -v : v;
}

} // namespace itm

void itmPointToPoint(const std::vector<double>& profile, double txHeight, double rxHeight, double permittivity,
                     double conductivity, double refractivity, double frequencyMhz, int radioClimate,
                     int polarization, double confidence, double reliability, double& loss,
                     std::string& modeText, int& modeNumber, std::array<double, 2>& horizonDistances,
                     int& errorCode, ItmDetail* detail)
{
    // Set before the checks, so a rejected profile returns with code 4 and zero loss; `detail` is
    // then left untouched.
    loss = 0;
    modeText = "Line-Of-Sight Mode";
    modeNumber = 0;
    horizonDistances = {0, 0};
    errorCode = 4;
    // A profile must hold at least one interval with a positive spacing and all its points.
    if (profile.size() < 4 || !(profile[0] >= 1) || !(profile[1] > 0) || !std::isfinite(profile[0])
        || profile[0] > 1e7 || profile.size() < static_cast<size_t>(profile[0]) + 3)
        return;
    for (double z : profile)
        if (!std::isfinite(z))
            return;
    const double* pfl = profile.data();
    State s;
    s.hg = {txHeight, rxHeight};
    s.kwx = 0;
    const int mdvar = 12;
    const double zc = itm::inverseNormal(confidence);
    const double zr = itm::inverseNormal(reliability);
    const int n = static_cast<int>(pfl[0]);
    // Averages the middle of the path: for n = 100 the loop takes samples 10 to 90, 81 heights.
    // With n = 1 it takes both points.
    const int ja = static_cast<int>(3.0 + 0.1 * pfl[0]);
    const int jb = n - ja + 6;
    double zsys = 0;
    for (int i = ja - 1; i < jb; ++i)
        zsys += pfl[i];
    zsys /= (jb - ja + 1);
    prepareGround(s, frequencyMhz, zsys, refractivity, polarization, permittivity, conductivity);
    prepareProfile(s, pfl);
    referenceAttenuation(s);
    const double fs = 32.45 + 20.0 * std::log10(frequencyMhz) + 20.0 * std::log10(s.dist / 1000.0);
    const double q = s.dist - s.dla;
    // Truncates toward zero, so anything within a metre of the horizon sum counts as a single
    // horizon.
    const long t = static_cast<long>(q);
    if (t < 0) {
        modeText = "Line-Of-Sight Mode";
        modeNumber = 0;
        horizonDistances = {0.0, 0.0};
    } else {
        if (t == 0) {
            modeText = "Single Horizon";
            horizonDistances = {s.dl[0], 0.0};
        } else {
            modeText = "Double Horizon";
            horizonDistances = {s.dl[0], s.dl[1]};
        }
        // A path longer than dla but shorter than dlsa gets mode 1 here although its region is 0,
        // and dx is then still -1.
        if (s.dist <= s.dlsa || (s.dx >= 0 && s.dist <= s.dx)) {
            modeText += ", Diffraction Dominant";
            modeNumber = 1;
        } else {
            modeText += ", Troposcatter Dominant";
            modeNumber = 2;
        }
    }
    loss = variability(s, zr, 0.0, zc, radioClimate, mdvar) + fs;
    // Read after variability(), which can raise the code.
    errorCode = s.kwx;
    if (detail) {
        detail->dist = s.dist;
        detail->zsys = zsys;
        detail->ens = s.ens;
        detail->gme = s.gme;
        detail->wn = s.wn;
        detail->zgndRe = s.zgnd.real();
        detail->zgndIm = s.zgnd.imag();
        detail->dh = s.dh;
        detail->he = s.he;
        detail->dl = s.dl;
        detail->the = s.the;
        detail->dls = s.dls;
        detail->dlsa = s.dlsa;
        detail->dla = s.dla;
        detail->tha = s.tha;
        detail->xae = s.xae;
        detail->aed = s.aed;
        detail->emd = s.emd;
        detail->afo = s.afo;
        detail->dx = s.dx;
        detail->aref = s.aref;
        detail->freeSpace = fs;
        detail->region = s.region;
    }
}

} // namespace aerovane
