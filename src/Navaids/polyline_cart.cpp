#include "src/Navaids/polyline_cart.hpp"

#include "keelson/math/vec3.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define AV_POLYLINE_CART_AVX 1
#endif

namespace aerovane::polyline_cart {

namespace {

// WGS84, as the geodetic conversion has them.
constexpr double kA = 6378137.0;
constexpr double kE2 = 0.00669437999014133;
// Most points turned about one block's first point.
constexpr size_t kMaxBlock = 256;

// Written so that NaN and infinity fail.
inline bool isNear(double lon, double lat, double elevation, double lon0, double lat0)
{
    return std::fabs(lon - lon0) <= kMaxTurnRad && std::fabs(lat - lat0) <= kMaxTurnRad
           && std::fabs(elevation) <= kMaxElevationM;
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

// Points near the first of them; elevations, when there are any, alongside.
template <bool kElevated>
[[gnu::always_inline]] inline void nearLoop(const double* lonLat, const double* elevations, size_t count, double* x,
                                            double* y, double* z)
{
    const double lon0 = lonLat[0], lat0 = lonLat[1];
    const double sinLon0 = std::sin(lon0), cosLon0 = std::cos(lon0);
    const double sinLat0 = std::sin(lat0), cosLat0 = std::cos(lat0);
    for (size_t i = 0; i < count; ++i) {
        const double dLon = lonLat[2 * i] - lon0;
        const double dLat = lonLat[2 * i + 1] - lat0;
        const double sdLon = sinSmall(dLon), cdLon = cosSmall(dLon);
        const double sdLat = sinSmall(dLat), cdLat = cosSmall(dLat);
        const double sinLon = sinLon0 * cdLon + cosLon0 * sdLon;
        const double cosLon = cosLon0 * cdLon - sinLon0 * sdLon;
        const double sinLat = sinLat0 * cdLat + cosLat0 * sdLat;
        const double cosLat = cosLat0 * cdLat - sinLat0 * sdLat;
        const double n = primeVerticalRadius(sinLat);
        const double h = kElevated ? elevations[i] : 0.0;
        x[i] = (h + n) * cosLat * cosLon;
        y[i] = (h + n) * cosLat * sinLon;
        z[i] = (h + n - kE2 * n) * sinLat;
    }
}

// The loop on the widest vector registers the machine has (the forms are within the tolerance
// whichever runs: the exact results of the callers do not depend on which).
__attribute__((target_clones("arch=x86-64-v3", "default"))) void nearBlock(const double* lonLat, const double* elevations,
                                                                 size_t count, double* x, double* y, double* z)
{
    if (elevations)
        nearLoop<true>(lonLat, elevations, count, x, y, z);
    else
        nearLoop<false>(lonLat, elevations, count, x, y, z);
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

#if defined(AV_POLYLINE_CART_AVX)

// The block scan of points on the ellipsoid two points at a time (compiled for AVX, reached only
// when the processor has it): the same test as the one point forms. Where it stopped.
// Lanes set for the coordinates of the two points at lonLat that lie near the origin.
__attribute__((target("avx"))) inline __m256d nearPair(const double* lonLat, __m256d origin)
{
    const __m256d sign = _mm256_set1_pd(-0.0), turn = _mm256_set1_pd(kMaxTurnRad);
    return _mm256_cmp_pd(_mm256_andnot_pd(sign, _mm256_sub_pd(_mm256_loadu_pd(lonLat), origin)), turn, _CMP_LE_OQ);
}

__attribute__((target("avx"))) size_t nearRunAvx(const double* lonLat, size_t e, size_t limit, double lon0,
                                                 double lat0)
{
    const __m256d origin = _mm256_set_pd(lat0, lon0, lat0, lon0);
    // Eight points a step while all of them are near, then four, then two.
    while (e + 8 <= limit
           && _mm256_movemask_pd(_mm256_and_pd(_mm256_and_pd(nearPair(lonLat + 2 * e, origin), nearPair(lonLat + 2 * e + 4, origin)),
                                               _mm256_and_pd(nearPair(lonLat + 2 * e + 8, origin), nearPair(lonLat + 2 * e + 12, origin))))
                  == 15)
        e += 8;
    while (e + 4 <= limit
           && _mm256_movemask_pd(_mm256_and_pd(nearPair(lonLat + 2 * e, origin), nearPair(lonLat + 2 * e + 4, origin))) == 15)
        e += 4;
    while (e + 2 <= limit && _mm256_movemask_pd(nearPair(lonLat + 2 * e, origin)) == 15)
        e += 2;
    return e;
}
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
    const bool wide = usesWideLanes();
    size_t b = 0;
    while (b < count) {
        // A block runs while its points stay near its first one.
        const double lon0 = lonLat[2 * b], lat0 = lonLat[2 * b + 1];
        const size_t limit = std::min(count, b + kMaxBlock);
        size_t e = b;
#if defined(AV_POLYLINE_CART_AVX)
        if (!elevations && wide)
            e = nearRunAvx(lonLat, e, limit, lon0, lat0);
#endif
#if defined(__SSE2__)
        if (!elevations) {
            // Longitude and latitude of a point side by side in one register: the same test.
            const __m128d origin = _mm_set_pd(lat0, lon0), turn = _mm_set1_pd(kMaxTurnRad);
            const __m128d sign = _mm_set1_pd(-0.0);
            while (e < limit
                   && _mm_movemask_pd(_mm_cmple_pd(_mm_andnot_pd(sign, _mm_sub_pd(_mm_loadu_pd(lonLat + 2 * e), origin)),
                                                   turn))
                          == 3)
                ++e;
        }
#endif
        while (e < limit && isNear(lonLat[2 * e], lonLat[2 * e + 1], elevation(e), lon0, lat0))
            ++e;
        if (e == b) {
            const KSVec3<double> c = KSVec3<double>::fromGeod(KSGeod::fromRadM(lon0, lat0, elevation(b)));
            out.x[b] = c.x();
            out.y[b] = c.y();
            out.z[b] = c.z();
            ++b;
            continue;
        }
        nearBlock(lonLat + 2 * b, elevations ? elevations + b : nullptr, e - b, out.x.data() + b, out.y.data() + b,
                  out.z.data() + b);
        b = e;
    }
}

} // namespace aerovane::polyline_cart
