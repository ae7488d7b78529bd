#pragma once
// The scenery tile partition: rows 1/8 degree high, columns whose width depends on the
// latitude band, each tile named by its decimal index and found in a two-level folder
// (e000n40/e007n47). The STG reader, the ocean tiles and the terrain converter name tiles
// by it.
//
// Plain value; any thread.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

namespace keelson {

/// The tile width in degrees at a latitude (bounds inclusive, from the top down).
inline double tileSpan(double latDeg)
{
    // Lower bounds, tested from the top down; each includes its bound.
    static const double bounds[][2] = {{89, 12},   {86, 4},    {83, 2},    {76, 1},    {62, 0.5},  {22, 0.25},
                                       {-22, 0.125}, {-62, 0.25}, {-76, 0.5}, {-83, 1}, {-86, 2}, {-89, 4}};
    for (const auto& b : bounds)
        if (latDeg >= b[0])
            return b[1];
    return 12;
}

struct TileIndex {
    int lon = 0, lat = 0, x = 0, y = 0;

    /// The tile holding a position (degrees); a longitude outside [-180, 180) is wrapped into
    /// it and a latitude beyond the poles clamped; a position that is not a number gives an
    /// invalid tile.
    static TileIndex at(double lonDeg, double latDeg)
    {
        TileIndex t;
        if (!std::isfinite(lonDeg) || !std::isfinite(latDeg)) {
            t.lon = t.lat = -1000;
            return t;
        }
        if (lonDeg < -180 || lonDeg >= 180) {
            lonDeg -= std::floor((lonDeg + 180) / 360) * 360;
            if (lonDeg <= -180 || lonDeg >= 180)
                lonDeg = -180;
        }
        latDeg = std::clamp(latDeg, -90.0, 90.0);
        const double span = tileSpan(latDeg);
        t.lat = std::min(89, int(std::floor(latDeg)));
        t.y = std::min(7, int((latDeg - t.lat) * 8));
        if (span >= 1) {
            t.lon = int(std::floor(std::floor(lonDeg) / span) * span);
            t.x = 0;
        } else {
            t.lon = int(std::floor(lonDeg));
            t.x = std::min(int(1 / span) - 1, int((lonDeg - t.lon) / span));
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

    /// The tile of an index; an index out of range gives an invalid tile.
    static TileIndex fromIndex(int64_t index)
    {
        TileIndex t;
        if (index < 0 || index >= int64_t(360) * 16384) {
            t.lon = t.lat = -1000;
            return t;
        }
        t.lon = int(index >> 14) - 180;
        t.lat = int((index % 16384) >> 6) - 90;
        t.y = int((index % 64) >> 3);
        t.x = int(index % 8);
        return t;
    }
    bool isValid() const { return lon >= -180 && lon <= 179 && lat >= -90 && lat <= 89 && x < 8 && y < 8; }
    bool operator==(const TileIndex&) const = default;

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

/// lon ":" x ", " lat ":" y
inline std::ostream& operator<<(std::ostream& out, const TileIndex& t)
{
    return out << t.lon << ':' << t.x << ", " << t.lat << ':' << t.y;
}

} // namespace keelson
