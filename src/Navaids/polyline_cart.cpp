#include "src/Navaids/polyline_cart.hpp"

#include "keelson/math/vec3.hpp"

#include <algorithm>
#include <cmath>

namespace aerovane::polyline_cart {

namespace {

// WGS84, as the geodetic conversion has them.
constexpr double kA = 6378137.0;
constexpr double kE2 = 0.00669437999014133;
// Most points turned about one block's first point.
constexpr size_t kMaxBlock = 256;

// Written so that NaN and infinity fail.
inline bool isNear(const KSGeod& p, double lon0, double lat0)
{
    return std::fabs(p.getLongitudeRad() - lon0) <= kMaxTurnRad && std::fabs(p.getLatitudeRad() - lat0) <= kMaxTurnRad
           && std::fabs(p.getElevationM()) <= kMaxElevationM;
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

// Points near the first of them.
void nearBlock(const KSGeod* p, size_t count, double* x, double* y, double* z)
{
    const double lon0 = p[0].getLongitudeRad(), lat0 = p[0].getLatitudeRad();
    const double sinLon0 = std::sin(lon0), cosLon0 = std::cos(lon0);
    const double sinLat0 = std::sin(lat0), cosLat0 = std::cos(lat0);
    for (size_t i = 0; i < count; ++i) {
        const double dLon = p[i].getLongitudeRad() - lon0;
        const double dLat = p[i].getLatitudeRad() - lat0;
        const double sdLon = sinSmall(dLon), cdLon = cosSmall(dLon);
        const double sdLat = sinSmall(dLat), cdLat = cosSmall(dLat);
        const double sinLon = sinLon0 * cdLon + cosLon0 * sdLon;
        const double cosLon = cosLon0 * cdLon - sinLon0 * sdLon;
        const double sinLat = sinLat0 * cdLat + cosLat0 * sdLat;
        const double cosLat = cosLat0 * cdLat - sinLat0 * sdLat;
        const double n = primeVerticalRadius(sinLat);
        const double h = p[i].getElevationM();
        x[i] = (h + n) * cosLat * cosLon;
        y[i] = (h + n) * cosLat * sinLon;
        z[i] = (h + n - kE2 * n) * sinLat;
    }
}

} // namespace

void approximate(std::span<const KSGeod> points, Carts& out)
{
    const size_t count = points.size();
    if (out.x.size() < count) {
        out.x.resize(count);
        out.y.resize(count);
        out.z.resize(count);
    }
    const KSGeod* p = points.data();
    size_t b = 0;
    while (b < count) {
        // A block runs while its points stay near its first one.
        const double lon0 = p[b].getLongitudeRad(), lat0 = p[b].getLatitudeRad();
        const size_t limit = std::min(count, b + kMaxBlock);
        size_t e = b;
        while (e < limit && isNear(p[e], lon0, lat0))
            ++e;
        if (e == b) {
            const KSVec3<double> c = KSVec3<double>::fromGeod(p[b]);
            out.x[b] = c.x();
            out.y[b] = c.y();
            out.z[b] = c.z();
            ++b;
            continue;
        }
        nearBlock(p + b, e - b, out.x.data() + b, out.y.data() + b, out.z.data() + b);
        b = e;
    }
}

} // namespace aerovane::polyline_cart
