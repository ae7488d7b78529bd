#pragma once
// The scenery tile partition the converter writes: rows 1/8 degree high, columns whose width
// depends on the latitude band, each tile named by its index and found in a two-level
// folder. Kept here until the converter takes the scenery's own tile index.
//
// Plain value; any thread.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vanesim::terrain {

/// The tile width in degrees at a latitude (bounds inclusive, from the top down).
inline double tileSpan(double latDeg)
{
    const double a = std::fabs(latDeg);
    if (a >= 89)
        return 12;
    if (a >= 86)
        return 4;
    if (a >= 83)
        return 2;
    if (a >= 76)
        return 1;
    if (a >= 62)
        return 0.5;
    if (latDeg >= 22 || latDeg < -22)
        return 0.25;
    return 0.125;
}

struct TileCell {
    int lon = 0, lat = 0, x = 0, y = 0;

    /// The tile holding a position (degrees).
    static TileCell at(double lonDeg, double latDeg)
    {
        TileCell t;
        const double span = tileSpan(latDeg);
        t.lat = int(std::floor(latDeg));
        t.y = std::min(7, int((latDeg - t.lat) * 8));
        if (span >= 1) {
            t.lon = int(std::floor(std::floor(lonDeg) / span) * span);
            t.x = 0;
        } else {
            t.lon = int(std::floor(lonDeg));
            t.x = int((lonDeg - t.lon) / span);
        }
        return t;
    }

    double centerLat() const { return lat + y / 8.0 + 1 / 16.0; }
    double span() const { return tileSpan(centerLat()); }
    double west() const { return span() >= 1 ? lon : lon + x * span(); }
    double east() const { return west() + span(); }
    double south() const { return lat + y / 8.0; }
    double north() const { return south() + 0.125; }
    double centerLon() const { return west() + span() / 2; }

    int64_t index() const { return int64_t(lon + 180) * 16384 + int64_t(lat + 90) * 64 + y * 8 + x; }
    std::string indexString() const { return std::to_string(index()); }
    std::string basePath() const
    {
        const char ew = lon >= 0 ? 'e' : 'w', ns = lat >= 0 ? 'n' : 's';
        char text[64];
        std::snprintf(text, sizeof text, "%c%03d%c%02d/%c%03d%c%02d", ew,
                      std::abs(int(std::floor(lon / 10.0)) * 10), ns, std::abs(int(std::floor(lat / 10.0)) * 10), ew,
                      std::abs(lon), ns, std::abs(lat));
        return text;
    }
};

} // namespace vanesim::terrain
