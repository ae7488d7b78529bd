#pragma once
// A scenery tile: one cell of the fixed partition of the globe. Rows are 1/8 degree high;
// each row is cut into columns whose width (the span) depends only on the latitude band, so
// tiles keep a comparable ground width from the equator to the poles. A bucket names its
// tile by a two-level folder ("w130n30/w123n37") and an integer index, and gives its centre,
// size and neighbours.
//
// Hot paths: the constructors from a position, `index` and `basePath` run for every tile the
// tile manager and the tile readers look at; they allocate nothing (basePath's text fits the
// string's inline buffer).
//
// Errors: nothing throws. Longitudes outside -180..180 wrap and latitudes outside -90..90
// clamp, each with a warning (class terrain); a position that is not a number gives the
// invalid bucket with a warning. A neighbour of an invalid bucket is invalid.
//
// Threads: a plain value; any thread may use buckets (the warnings go through the log's
// thread-safe queue).

#include "keelson/math/geod.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

/// The tile width in degrees for a latitude in degrees (each band's lower bound inclusive,
/// tested from the north pole down).
constexpr double bucketSpan(double lat)
{
    if (lat >= 89.0)
        return 12.0;
    if (lat >= 86.0)
        return 4.0;
    if (lat >= 83.0)
        return 2.0;
    if (lat >= 76.0)
        return 1.0;
    if (lat >= 62.0)
        return 0.5;
    if (lat >= 22.0)
        return 0.25;
    if (lat >= -22.0)
        return 0.125;
    if (lat >= -62.0)
        return 0.25;
    if (lat >= -76.0)
        return 0.5;
    if (lat >= -83.0)
        return 1.0;
    if (lat >= -86.0)
        return 2.0;
    if (lat >= -89.0)
        return 4.0;
    return 12.0;
}
/// The same table under the name the scenery readers use.
inline double bucketSpanDegrees(double latitudeDeg) { return bucketSpan(latitudeDeg); }

namespace bucket_detail {

/// floor(v) as an int, for a finite v well inside the int range (no library call).
inline int floorToInt(double v)
{
    const int t = int(v);
    return t - int(v < double(t));
}

/// How a row cuts a longitude into tiles, for each whole degree of latitude from -90 to 90
/// (the span bands start on whole degrees, so a latitude's floor gives its band). Rows of
/// narrow tiles (span 1 or less, a power of two) count columns with the reciprocal of the
/// span, exact as the division is; rows of wide tiles have one column and round the whole
/// degree down to a multiple of the span, floor(n / step) being (n * magic) >> 20 for the
/// non-negative n the cut uses (n < 600; exact for steps 1, 2, 4 and 12).
struct RowCut
{
    double columnsPerDegree;  ///< 1 / span, 0 for wide tiles
    int32_t step;             ///< the span in whole degrees, 1 for narrow tiles
    int32_t magic;            ///< ceil(2^20 / step)
};
inline constexpr int kRowCutShift = 20;
inline constexpr int kRowCutBias = 360;  ///< makes the rounded degree non-negative

inline constexpr std::array<RowCut, 181> kRowCuts = [] {
    std::array<RowCut, 181> cuts{};
    for (int i = 0; i <= 180; ++i) {
        const double span = bucketSpan(double(i - 90));
        if (span <= 1.0) {
            cuts[size_t(i)] = {1.0 / span, 1, 1 << kRowCutShift};
        } else {
            const int32_t step = int32_t(span);
            cuts[size_t(i)] = {0.0, step, ((1 << kRowCutShift) + step - 1) / step};
        }
    }
    return cuts;
}();

/// The cut of the row holding a latitude in [-90, 90].
inline const RowCut& rowCut(double lat) { return kRowCuts[size_t(floorToInt(lat) + 90)]; }

} // namespace bucket_detail

class KSBucket
{
public:
    static constexpr int16_t kInvalid = -1000;
    static constexpr double kHeightDegrees = 0.125;

    /// The invalid bucket (lon and lat -1000, x and y 0).
    KSBucket() = default;
    /// The tile holding the position (longitude and latitude in radians).
    explicit KSBucket(const KSGeod& position) { set_bucket(position); }
    /// The tile holding the position, in degrees.
    KSBucket(double lonDeg, double latDeg) { set_bucket(lonDeg, latDeg); }
    /// The tile of a tile index (the inverse of `index`).
    explicit KSBucket(long index);

    void set_bucket(double lonDeg, double latDeg)
    {
        // Comparisons with NaN fail: anything not plainly on the globe takes the slow path.
        if (lonDeg >= -180.0 && lonDeg < 180.0 && latDeg >= -90.0 && latDeg <= 90.0)
            setOnGlobe(lonDeg, latDeg);
        else
            setOffGlobe(lonDeg, latDeg);
    }
    void set_bucket(const KSGeod& position);

    /// Invalidates lon and lat; x and y keep their values.
    void make_bad() { _lon = _lat = kInvalid; }
    bool isValid() const { return _lon >= -180 && _lon <= 179 && _lat >= -90 && _lat <= 89 && _x < 8 && _y < 8; }

    /// (lon + 180) * 16384 + (lat + 90) * 64 + y * 8 + x.
    int32_t index() const { return (int32_t(_lon) + 180) * 16384 + (int32_t(_lat) + 90) * 64 + _y * 8 + _x; }
    std::string indexString() const;
    /// "%c%03d%c%02d/%c%03d%c%02d": the ten-degree folder, then the one-degree one.
    std::string basePath() const;

    int getLongitude() const { return _lon; }
    int getLatitude() const { return _lat; }
    int getX() const { return _x; }
    int getY() const { return _y; }

    double centerLat() const { return _lat + _y / 8.0 + 0.0625; }
    double centerLon() const;
    double spanDegrees() const { return bucketSpan(centerLat()); }
    double heightDegrees() const { return kHeightDegrees; }
    /// The width at the tile's edge farther from the equator (10 m at a pole).
    double widthMeters() const;
    /// 1/8 degree of arc on the tile sphere.
    double heightMeters() const { return 13914.938792620149; }
    /// The latitude of the tile edge farther from the equator.
    double polewardEdgeLat() const { return _lat >= 0 ? _lat + (_y + 1) / 8.0 : _lat + _y / 8.0; }

    /// The bucket dx columns east and dy rows north, across the antimeridian; invalid beyond
    /// a pole or for an invalid bucket (with a warning).
    KSBucket sibling(int dx, int dy) const;
    /// Appends the neighbour dx, dy away; where the target row has narrower tiles, every tile
    /// of that row under this tile's longitudes (dx unused). Answers the list's new size.
    size_t sibling(int dx, int dy, std::vector<KSBucket>& buckets) const;

    bool operator==(const KSBucket& other) const
    {
        return _lon == other._lon && _lat == other._lat && _x == other._x && _y == other._y;
    }
    bool operator!=(const KSBucket& other) const { return !(*this == other); }

private:
    /// A longitude in [-180, 180) and a latitude in [-90, 90].
    void setOnGlobe(double lon, double lat);
    /// Wraps, clamps or refuses (with a warning), then sets.
    void setOffGlobe(double lon, double lat);
    /// The longitude part alone (whole degrees and column), for a longitude in [-180, 180)
    /// and the row's cut (bucket_detail::rowCut).
    struct LongitudePart
    {
        int16_t lon;
        uint8_t x;
    };
    static LongitudePart longitudePart(double lon, const bucket_detail::RowCut& cut);
    /// A bucket from its parts, as they stand.
    KSBucket(int16_t lon, int16_t lat, uint8_t x, uint8_t y) : _lon(lon), _lat(lat), _x(x), _y(y) {}
    friend void bucketsInBox(const KSGeod& min, const KSGeod& max, std::vector<KSBucket>& buckets);

    int16_t _lon = kInvalid;
    int16_t _lat = kInvalid;
    uint8_t _x = 0;
    uint8_t _y = 0;
};

// The partition's steps written with the span table, without a library call, a division or
// a branch on the band (positions in random order would mispredict it): this runs for every
// tile looked up. Wide rows: (lon - cellLon) * 0 + kEpsilon rounds down to column 0.
inline KSBucket::LongitudePart KSBucket::longitudePart(double lon, const bucket_detail::RowCut& cut)
{
    using namespace bucket_detail;
    constexpr double kEpsilon = 1e-7;
    const int cellLon = floorToInt(lon + kEpsilon);
    // A longitude within the epsilon below a whole degree belongs to that degree, in its
    // first column (the column would come out as -1), and the antimeridian itself to -180.
    const int column = std::max(0, floorToInt((lon - double(cellLon)) * cut.columnsPerDegree + kEpsilon));
    const int rounded = (((cellLon + kRowCutBias) * cut.magic) >> kRowCutShift) * cut.step - kRowCutBias;
    return {int16_t(rounded == 180 ? -180 : rounded), uint8_t(column)};
}

inline void KSBucket::setOnGlobe(double lon, double lat)
{
    using namespace bucket_detail;
    constexpr double kEpsilon = 1e-7;
    const LongitudePart part = longitudePart(lon, rowCut(lat));
    _lon = part.lon;
    _x = part.x;
    const int cellLat = floorToInt(lat + kEpsilon);
    // Likewise a latitude just below a whole degree belongs to its first row.
    const uint8_t y = uint8_t(std::max(0, floorToInt((lat - double(cellLat)) * 8.0 + kEpsilon)));
    // The pole itself belongs to the last row.
    const bool pole = cellLat >= 90;
    _lat = int16_t(pole ? 89 : cellLat);
    _y = pole ? uint8_t(7) : y;
}

/// lon ":" x ", " lat ":" y, as the tile manager's messages print tiles.
std::ostream& operator<<(std::ostream& out, const KSBucket& bucket);

/// How many tiles `b` lies east (dx) and north (dy) of `a`.
void bucketDiff(const KSBucket& a, const KSBucket& b, int& dx, int& dy);
/// The bucket dx columns and dy rows away from the tile of a position in degrees.
KSBucket bucketOffset(double lonDeg, double latDeg, int dx, int dy);
/// Appends every valid bucket of a longitude and latitude box (corners in radians); the box
/// does not wrap across the antimeridian.
void bucketsInBox(const KSGeod& min, const KSGeod& max, std::vector<KSBucket>& buckets);
