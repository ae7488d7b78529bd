/*
 * Turns positions, tile indices and offsets into tiles, and tiles into folder names, sizes and
 * neighbours. Positions on the globe are cut inline in the header; the others come through the
 * slow path here, which refuses or corrects them before the same cut. Neighbour code works in
 * degrees from tile centres and cuts the resulting point again, so a change of tile width between
 * rows needs no column arithmetic.
 */
#include "keelson/bucket/bucket.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace {

// Serves both as a cosine too small to divide the globe by and as a margin in degrees below 180.
constexpr double kEpsilon = 1e-7;
constexpr double kTileRadiusM = 6378138.12;

// Wraps a longitude into [-180, 180); what rounding leaves at either edge becomes -180.
double wrapLongitude(double lon)
{
    // Subtracts whole turns: 190 gives floor(370 / 360) = 1 turn and so -170, while -190 gives -1
    // turn and so 170.
    lon -= std::floor((lon + 180.0) / 360.0) * 360.0;
    return lon <= -180.0 || lon >= 180.0 ? -180.0 : lon;
}

} // namespace

KSBucket::KSBucket(long index)
{
    // Peels the parts off from the top: 942050 gives 57 - 180 = -123, then 8162 gives 127 - 90 =
    // 37, then 34 gives row 4 and column 2.
    _lon = int16_t((index >> 14) - 180);
    index %= 16384;
    _lat = int16_t((index >> 6) - 90);
    index %= 64;
    _y = uint8_t(index >> 3);
    _x = uint8_t(index % 8);
}

void KSBucket::set_bucket(const KSGeod& position)
{
    set_bucket(position.getLongitudeDeg(), position.getLatitudeDeg());
}

void KSBucket::setOffGlobe(double lon, double lat)
{
    // Garbage in would give an index computed from garbage: refuse it instead.
    if (!std::isfinite(lon) || !std::isfinite(lat)) {
        KS_LOG(KS_TERRAIN, KS_WARN, "KSBucket::set_bucket: position is not a number: " << lon << ", " << lat);
        *this = KSBucket();
        // Must leave before the range tests: they are false for NaN, which would then reach the
        // integer conversions in setOnGlobe.
        return;
    }
    if (lon < -180.0 || lon >= 180.0) {
        KS_LOG(KS_TERRAIN, KS_WARN, "KSBucket::set_bucket: passed longitude:" << lon);
        lon = wrapLongitude(lon);
    }
    if (lat < -90.0 || lat > 90.0) {
        KS_LOG(KS_TERRAIN, KS_WARN, "KSBucket::set_bucket: passed latitude" << lat);
        lat = lat < -90.0 ? -90.0 : 90.0;
    }
    setOnGlobe(lon, lat);
}

std::string KSBucket::indexString() const { return std::to_string(long(index())); }

std::string KSBucket::basePath() const
{
    const int lon = _lon, lat = _lat;
    const char ew = lon >= 0 ? 'e' : 'w';
    const char ns = lat >= 0 ? 'n' : 's';
    // The ten-degree folder rounds down (toward the south-west).
    const int lon10 = std::abs((lon >= 0 ? lon / 10 : -((9 - lon) / 10)) * 10);
    // Integer division truncates toward zero, so negative degrees need the 9 added to round down:
    // -34 gives 43 / 10 = 4 and folder 40, while -30 gives 39 / 10 = 3 and stays at 30.
    const int lat10 = std::abs((lat >= 0 ? lat / 10 : -((9 - lat) / 10)) * 10);
    if (lon < -999 || lon > 999 || lat < -99 || lat > 99) {
        // Beyond the fixed widths (an invalid bucket): as printf pads them.
        char text[48];
        std::snprintf(text, sizeof text, "%c%03d%c%02d/%c%03d%c%02d", ew, lon10, ns, lat10, ew, std::abs(lon), ns,
                      std::abs(lat));
        return text;
    }
    // Every tile of the globe: fifteen characters, written digit by digit (this runs for
    // every tile the scenery looks up; the text fits the string's inline buffer).
    char text[15];
    const auto three = [](char* at, int v) {
        at[0] = char('0' + v / 100);
        at[1] = char('0' + v / 10 % 10);
        at[2] = char('0' + v % 10);
    };
    const auto two = [](char* at, int v) {
        at[0] = char('0' + v / 10);
        at[1] = char('0' + v % 10);
    };
    text[0] = ew;
    three(text + 1, lon10);
    text[4] = ns;
    two(text + 5, lat10);
    text[7] = '/';
    text[8] = ew;
    three(text + 9, std::abs(lon));
    text[12] = ns;
    two(text + 13, std::abs(lat));
    // The array has no terminating zero, so the length must be passed.
    return std::string(text, sizeof text);
}

double KSBucket::centerLon() const
{
    const double span = bucketSpan(centerLat());
    // Tiles a degree or more wide have only column 0 and start at _lon. Narrower ones add their
    // column: -123 with column 2 and span 0.25 is centred on -123 + 0.5 + 0.125 = -122.375.
    return span >= 1.0 ? _lon + span / 2.0 : _lon + _x * span + span / 2.0;
}

double KSBucket::widthMeters() const
{
    const double c = std::cos(polewardEdgeLat() * M_PI / 180.0);
    // The computed cosine of 90 degrees is tiny rather than exactly zero, hence the tolerance.
    if (std::fabs(c) < kEpsilon)
        return 10.0;
    return bucketSpan(centerLat()) * c * kTileRadiusM * 2.0 * M_PI / 360.0;
}

KSBucket KSBucket::sibling(int dx, int dy) const
{
    if (!isValid()) {
        KS_LOG(KS_TERRAIN, KS_WARN, "KSBucket::sibling: requesting sibling of invalid bucket");
        return KSBucket();
    }
    const double lat = centerLat() + dy * kHeightDegrees;
    if (lat < -90.0 || lat > 90.0)
        return KSBucket();
    // Columns are counted in the target row's span. Above narrower tiles this centre lies on an
    // edge between two of them, and the cut takes the eastern one.
    return KSBucket(wrapLongitude(centerLon() + dx * bucketSpan(lat)), lat);
}

size_t KSBucket::sibling(int dx, int dy, std::vector<KSBucket>& buckets) const
{
    if (!isValid()) {
        KS_LOG(KS_TERRAIN, KS_WARN, "KSBucket::sibling: requesting sibling of invalid bucket");
        return 0;
    }
    const double lat = centerLat() + dy * kHeightDegrees;
    if (lat < -90.0 || lat > 90.0)
        return 0;
    const double span = spanDegrees();
    const double targetSpan = bucketSpan(lat);
    if (span > targetSpan) {
        // Neighbouring bands differ by whole factors (2 or 3), so the narrower tiles fill this one
        // exactly. For a tile from 10 to 10.25 over 0.125-degree tiles, the centres are 10.0625
        // and 10.1875.
        const int n = int(span / targetSpan);
        const double west = centerLon() - span / 2.0 + targetSpan / 2.0;
        for (int i = 0; i < n; ++i)
            buckets.emplace_back(wrapLongitude(west + i * targetSpan), lat);
    } else {
        buckets.emplace_back(wrapLongitude(centerLon() + dx * targetSpan), lat);
    }
    return buckets.size();
}

std::ostream& operator<<(std::ostream& out, const KSBucket& b)
{
    return out << b.getLongitude() << ":" << b.getX() << ", " << b.getLatitude() << ":" << b.getY();
}

void bucketDiff(const KSBucket& a, const KSBucket& b, int& dx, int& dy)
{
    dy = int(std::nearbyint((b.centerLat() - a.centerLat()) * 8.0));
    const double spanA = a.spanDegrees();
    const double spanB = b.spanDegrees();
    const double m = std::min(spanA, spanB);
    double d = b.centerLon() - a.centerLon();
    // Half the difference of the two spans, zero for equal ones. It moves the distance onto whole
    // steps of the narrower tile: centres 10.125 (span 0.25) and 10.1875 (span 0.125) give 0.0625
    // + 0.0625, one column.
    const double widen = spanA / 2.0 + spanB / 2.0 - m;
    d = d < 0 ? d - widen : d + widen;
    dx = int(std::nearbyint(d / m));
}

KSBucket bucketOffset(double lon, double lat, int dx, int dy)
{
    KSBucket result(lon, lat);
    const double targetLat = result.centerLat() + dy * KSBucket::kHeightDegrees;
    result.set_bucket(lon, targetLat);
    // Steps from the given longitude, not the tile's centre, so the place within the column
    // carries over. Past a pole, unlike sibling, the latitude is clamped by set_bucket with a
    // warning.
    double targetLon = lon + dx * bucketSpan(targetLat);
    while (targetLon < -180.0)
        targetLon += 360.0;
    while (targetLon >= 180.0)
        targetLon -= 360.0;
    result.set_bucket(targetLon, targetLat);
    return result;
}

void bucketsInBox(const KSGeod& min, const KSGeod& max, std::vector<KSBucket>& buckets)
{
    double minLon = min.getLongitudeDeg(), maxLon = max.getLongitudeDeg();
    double minLat = min.getLatitudeDeg(), maxLat = max.getLatitudeDeg();
    if (!std::isfinite(minLon) || !std::isfinite(maxLon) || !std::isfinite(minLat) || !std::isfinite(maxLat)) {
        KS_LOG(KS_TERRAIN, KS_WARN, "bucketsInBox: box corner is not a number");
        return;
    }
    // A box reaching past the globe's edges covers the globe, not its wrapped copies.
    minLon = std::max(minLon, -180.0);
    // Keeps each longitude below 180, as longitudePart requires; the loop's test includes its
    // upper bound.
    maxLon = std::min(maxLon, 180.0 - kEpsilon);
    minLat = std::max(minLat, -90.0);
    maxLat = std::min(maxLat, 90.0);
    // Runs one row height past maxLat because the steps start at minLat, not at a row edge: from
    // 0.1 to 0.3 it visits 0.1, 0.225 and 0.35, and only the last lies in the row holding 0.3.
    for (double lat = minLat; lat < maxLat + KSBucket::kHeightDegrees; lat += KSBucket::kHeightDegrees) {
        // Every tile of a row shares its latitude part: work it out once per row. Each tile
        // is built from values in registers: a copy of a bucket just written part by part
        // would wait on those narrow stores.
        const KSBucket row(minLon, lat);
        if (!row.isValid())
            continue;
        const double span = bucketSpan(std::min(lat, 90.0));
        const bucket_detail::RowCut& cut = bucket_detail::rowCut(std::min(lat, 90.0));
        for (double lon = minLon; lon <= maxLon; lon += span) {
            const KSBucket::LongitudePart part = KSBucket::longitudePart(lon, cut);
            buckets.push_back(KSBucket(part.lon, row._lat, part.x, row._y));
        }
    }
}
