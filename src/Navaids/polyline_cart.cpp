#include "src/Navaids/polyline_cart.hpp"

#include "keelson/math/vec3.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define AV_POLYLINE_CART_AVX 1
#endif

namespace aerovane::polyline_cart {

namespace {

// WGS84, as the geodetic conversion has them.
constexpr double kA = 6378137.0;
constexpr double kE2 = 0.00669437999014133;
// Most points turned about one block's first point, and the fewest turned in one go.
constexpr size_t kMaxBlock = 4096;
constexpr size_t kFirstRun = 8;

constexpr double kMaxTurnSqr = kMaxTurnRad * kMaxTurnRad;

// Whether the differences of longitude and latitude lie within kMaxTurnRad together (the root of
// the sum of their squares: the loops below have the square of the first already). Written so
// that NaN and infinity fail.
inline bool isTurnNear(double dLon, double dLat) { return dLon * dLon + dLat * dLat <= kMaxTurnSqr; }

inline bool isNear(double lon, double lat, double elevation, double lon0, double lat0)
{
    return isTurnNear(lon - lon0, lat - lat0) && std::fabs(elevation) <= kMaxElevationM;
}

// sin d and cos d for |d| <= kMaxTurnRad: the first terms left out are below 3e-16.
inline double sinSmall(double d)
{
    const double d2 = d * d;
    return d + d * d2 * (-1.0 / 6.0 + d2 * (1.0 / 120.0));
}

inline double cosSmall(double d)
{
    const double d2 = d * d;
    return 1.0 + d2 * (-0.5 + d2 * (1.0 / 24.0 + d2 * (-1.0 / 720.0)));
}

// a / sqrt(1 - u), u = e2 sin^2(lat) <= e2, as its binomial series: the terms left out are
// below 2e-16 of the value.
inline double primeVerticalRadius(double sinLat)
{
    const double u = kE2 * sinLat * sinLat;
    double sum = 231.0 / 1024.0;
    sum = 63.0 / 256.0 + u * sum;
    sum = 35.0 / 128.0 + u * sum;
    sum = 5.0 / 16.0 + u * sum;
    sum = 3.0 / 8.0 + u * sum;
    sum = 1.0 / 2.0 + u * sum;
    return kA * (1.0 + u * sum);
}

// Terms of the series in the difference of latitude from a block's first point: the first left
// out (the seventh power) is below 3e-16 of the radius for |d| <= kMaxTurnRad.
constexpr int kLatitudeTerms = 7;
// Blocks of points on the ellipsoid of at least this many points take the series in latitude:
// working out its terms costs about as much as this many points' way round.
constexpr size_t kLatitudeSeriesPoints = 48;

// The block's first point, the sines and cosines of its longitude and latitude and, for a block
// of points on the ellipsoid, the terms of N(lat) cos(lat) and N(lat) (1 - e2) sin(lat), the
// distance from the axis and the height over the equatorial plane, in powers of the difference
// of latitude from the first point's (N the prime vertical radius).
struct Origin {
    double lon, lat, sinLon, cosLon, sinLat, cosLat;
    double axial[kLatitudeTerms], polar[kLatitudeTerms];
};

// The terms of the origin's series, by the arithmetic of truncated power series: sin and cos
// of lat0 + d, w = 1 - e2 sin^2, N = a w^(-1/2) (from w y' = -1/2 w' y, term by term), and the
// products.
void latitudeSeries(Origin& o)
{
    constexpr int K = kLatitudeTerms;
    static_assert(K == 7);
    const double sn = o.sinLat, cs = o.cosLat;
    // The k-th derivatives at lat0 over k!.
    const double sinT[K] = {sn, cs, -sn / 2.0, -cs / 6.0, sn / 24.0, cs / 120.0, -sn / 720.0};
    const double cosT[K] = {cs, -sn, -cs / 2.0, sn / 6.0, cs / 24.0, -sn / 120.0, -cs / 720.0};
    double w[K];
    for (int k = 0; k < K; ++k) {
        double sin2 = 0.0;
        for (int j = 0; j <= k; ++j)
            sin2 += sinT[j] * sinT[k - j];
        w[k] = (k == 0 ? 1.0 : 0.0) - kE2 * sin2;
    }
    constexpr double kInverse[K] = {0.0, 1.0, 1.0 / 2.0, 1.0 / 3.0, 1.0 / 4.0, 1.0 / 5.0, 1.0 / 6.0};
    const double inverseW0 = 1.0 / w[0];
    double r[K];
    r[0] = std::sqrt(inverseW0);
    for (int k = 1; k < K; ++k) {
        double sum = 0.0;
        for (int j = 1; j <= k; ++j)
            sum += (0.5 * j - k) * w[j] * r[k - j];
        r[k] = sum * kInverse[k] * inverseW0;
    }
    for (int k = 0; k < K; ++k) {
        double axial = 0.0, polar = 0.0;
        for (int j = 0; j <= k; ++j) {
            axial += r[j] * cosT[k - j];
            polar += r[j] * sinT[k - j];
        }
        o.axial[k] = kA * axial;
        o.polar[k] = kA * (1.0 - kE2) * polar;
    }
}

inline double latitudeTerm(const double (&t)[kLatitudeTerms], double d)
{
    double sum = t[kLatitudeTerms - 1];
    for (int k = kLatitudeTerms - 2; k >= 0; --k)
        sum = t[k] + d * sum;
    return sum;
}

// Points about the origin; elevations, when there are any, alongside. How many of them lie near
// the origin (isNear()'s test, counted on the way): the forms of the points from the first
// that does not are of no use. kSeries: points on the ellipsoid, by the origin's series in
// latitude.
template <bool kElevated, bool kSeries>
[[gnu::always_inline]] inline size_t nearLoop(const double* lonLat, const double* elevations, size_t count,
                                              const Origin& o, double* x, double* y, double* z)
{
    static_assert(!(kElevated && kSeries));
    int64_t near = 0;
    for (size_t i = 0; i < count; ++i) {
        const double dLon = lonLat[2 * i] - o.lon;
        const double dLat = lonLat[2 * i + 1] - o.lat;
        const double h = kElevated ? elevations[i] : 0.0;
        int64_t inTurn = int64_t(isTurnNear(dLon, dLat));
        if constexpr (kElevated)
            inTurn &= int64_t(std::fabs(h) <= kMaxElevationM);
        near += inTurn;
        const double sdLon = sinSmall(dLon), cdLon = cosSmall(dLon);
        const double sinLon = o.sinLon * cdLon + o.cosLon * sdLon;
        const double cosLon = o.cosLon * cdLon - o.sinLon * sdLon;
        if constexpr (kSeries) {
            const double axial = latitudeTerm(o.axial, dLat);
            x[i] = axial * cosLon;
            y[i] = axial * sinLon;
            z[i] = latitudeTerm(o.polar, dLat);
        } else {
            const double sdLat = sinSmall(dLat), cdLat = cosSmall(dLat);
            const double sinLat = o.sinLat * cdLat + o.cosLat * sdLat;
            const double cosLat = o.cosLat * cdLat - o.sinLat * sdLat;
            const double n = primeVerticalRadius(sinLat);
            x[i] = (h + n) * cosLat * cosLon;
            y[i] = (h + n) * cosLat * sinLon;
            z[i] = (h + n - kE2 * n) * sinLat;
        }
    }
    return size_t(near);
}

// The loop on the widest vector registers the machine has (the forms are within the tolerance
// whichever runs: the exact results of the callers do not depend on which).
__attribute__((target_clones("arch=x86-64-v3", "default"))) size_t nearBlock(const double* lonLat, const double* elevations,
                                                                   size_t count, const Origin& o, bool series,
                                                                   double* x, double* y, double* z)
{
    if (elevations)
        return nearLoop<true, false>(lonLat, elevations, count, o, x, y, z);
    if (series)
        return nearLoop<false, true>(lonLat, elevations, count, o, x, y, z);
    return nearLoop<false, false>(lonLat, elevations, count, o, x, y, z);
}

std::atomic<bool> wideLanesWanted{true};

#if defined(AV_POLYLINE_CART_AVX)
bool processorHasAvx()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return has;
}
#else
constexpr bool processorHasAvx() { return false; }
#endif

} // namespace

void setWideLanes(bool on) { wideLanesWanted.store(on, std::memory_order_relaxed); }

bool usesWideLanes() { return processorHasAvx() && wideLanesWanted.load(std::memory_order_relaxed); }

void approximate(std::span<const KSGeod> points, Carts& out)
{
    std::vector<double> lonLat(2 * points.size()), elevations(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        lonLat[2 * i] = points[i].getLongitudeRad();
        lonLat[2 * i + 1] = points[i].getLatitudeRad();
        elevations[i] = points[i].getElevationM();
    }
    approximate(lonLat.data(), elevations.data(), points.size(), out);
}

void approximate(const double* lonLat, const double* elevations, size_t count, Carts& out)
{
    if (out.x.size() < count) {
        out.x.resize(count);
        out.y.resize(count);
        out.z.resize(count);
    }
    auto elevation = [elevations](size_t i) { return elevations ? elevations[i] : 0.0; };
    size_t b = 0;
    size_t lastRun = 0;
    while (b < count) {
        const double lon0 = lonLat[2 * b], lat0 = lonLat[2 * b + 1];
        if (!isNear(lon0, lat0, elevation(b), lon0, lat0)) {
            const KSVec3<double> c = KSVec3<double>::fromGeod(KSGeod::fromRadM(lon0, lat0, elevation(b)));
            out.x[b] = c.x();
            out.y[b] = c.y();
            out.z[b] = c.z();
            ++b;
            continue;
        }
        // A block runs while its points stay near its first one. Its points are turned a run at
        // a time and the near ones counted on the way: the first run is somewhat longer than the
        // last block (a line's points lie about as far apart as the ones before), doubled while
        // the last point of the longer run is near too (a guess: the count decides), each next
        // run twice as long, and the block ends at the first point of a run that is not near.
        auto nearOrigin = [&](size_t k) { return isNear(lonLat[2 * k], lonLat[2 * k + 1], elevation(k), lon0, lat0); };
        const size_t limit = std::min(count, b + kMaxBlock);
        size_t run = std::max(kFirstRun, lastRun + lastRun / 4);
        while (run < limit - b) {
            const size_t longer = std::min(2 * run, limit - b);
            if (!nearOrigin(b + longer - 1))
                break;
            run = longer;
        }
        // The series in latitude for a block of points on the ellipsoid likely to be long.
        const bool series = !elevations && std::min(run, limit - b) >= kLatitudeSeriesPoints;
        Origin o{lon0, lat0, std::sin(lon0), std::cos(lon0), std::sin(lat0), std::cos(lat0), {}, {}};
        if (series)
            latitudeSeries(o);
        size_t e = b;
        for (; e < limit; run *= 2) {
            const size_t n = std::min(run, limit - e);
            if (nearBlock(lonLat + 2 * e, elevations ? elevations + e : nullptr, n, o, series, out.x.data() + e,
                          out.y.data() + e, out.z.data() + e)
                == n) {
                e += n;
                continue;
            }
            const size_t end = e + n;
            while (e < end && nearOrigin(e))
                ++e;
            break;
        }
        lastRun = e - b;
        b = e;
    }
}

} // namespace aerovane::polyline_cart
