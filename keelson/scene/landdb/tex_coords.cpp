/*
 * Projects each indexed position to texture repeats, finds the range of the results, then
 * subtracts one whole-number base per axis from them all. Only whole repeats are removed, so the
 * texture's phase on the ground is unchanged.
 */
#include "keelson/scene/landdb/tex_coords.hpp"

#include <cmath>

namespace keelson {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kTexSphereRadius = 6378138.12;
constexpr double kTwoPi = 6.283185307179586;

/// Half a degree off the whole degree below the centre, away from the equator.
double referenceLatitudeRad(double centreLatDeg)
{
    const double whole = std::trunc(centreLatDeg);
    // A centre of 47.8 gives 47.5 and -33.2 gives -33.5; 0.3 truncates to 0 and gives -0.5, which
    // has the same cosine as 0.5.
    return (whole > 0 ? whole + 0.5 : whole - 0.5) * kDegToRad;
}

float baseOf(float min, bool wide)
{
    if (wide)
        return std::trunc(min) - (min < 0 ? 1.0f : 0.0f);
    // Rounds down to a multiple of four: 9.5 gives 8 and -1 gives -4, while an exact -4 gives -8.
    const float k = min >= 0 ? std::trunc(min * 0.25f) : -std::trunc(-min * 0.25f) - 1.0f;
    return 4.0f * k;
}

} // namespace

std::vector<KSVec2<float>> ksCalcTexCoords(double centreLatDeg, const std::vector<KSGeod>& positions,
                                           const std::vector<int32_t>& indices, double scale)
{
    const double east = std::cos(referenceLatitudeRad(centreLatDeg)) * kTexSphereRadius * kTwoPi / 360.0;
    const double uPerDeg = east * scale / 1000.0;
    const double vPerDeg = kTexMetresPerDegree * scale / 1000.0;
    std::vector<KSVec2<float>> raw;
    raw.reserve(indices.size());
    for (int32_t i : indices) {
        if (i < 0 || size_t(i) >= positions.size()) {
            // The placeholder keeps the output aligned with the indices.
            raw.emplace_back(0.0f, 0.0f);
            continue;
        }
        const KSGeod& p = positions[size_t(i)];
        raw.emplace_back(float(uPerDeg * (p.getLongitudeRad() * kRadToDeg)),
                         float(vPerDeg * (p.getLatitudeRad() * kRadToDeg)));
    }
    KSVec2<float> min, max;
    if (!raw.empty())
        min = max = raw.front();
    for (const KSVec2<float>& t : raw)
        for (size_t c = 0; c < 2; ++c) {
            min[c] = std::min(min[c], t[c]);
            max[c] = std::max(max[c], t[c]);
        }
    // A span above 4 on either axis switches both axes to whole-number bases.
    const bool wide = std::fabs(max.x() - min.x()) > 4.0f || std::fabs(max.y() - min.y()) > 4.0f;
    const KSVec2<float> base(baseOf(min.x(), wide), baseOf(min.y(), wide));
    for (KSVec2<float>& t : raw) {
        t = t - base;
        for (size_t c = 0; c < 2; ++c)
            if (t[c] < 1e-7f)
                t[c] = 0.0f;
    }
    return raw;
}

} // namespace keelson
