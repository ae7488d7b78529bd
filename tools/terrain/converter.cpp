/*
 * Builds scenery tiles from a height field and writes them to disk. convertArea walks the tiles of
 * an area; for each one meshTile calls sample, which fixes the mesh points with axisPoints and
 * records height, presence and land or sea for them and a ring of margin. meshTile then makes a
 * node per point inside the tile and sorts the triangles into index lists by material, first
 * passing them to a CoastCutter when there is a shoreline. Nodes, normals and texture coordinates
 * share one numbering, so code that adds a node must extend them together.
 */
#include "tools/terrain/converter.hpp"

#include "tools/terrain/coast_cut.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/scene/landdb/tex_coords.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>

namespace vanesim::terrain {

namespace {

constexpr double kMaxStepM = 300;
constexpr double kMetresPerDegree = 111319.5;
// Used only without a shoreline, against the coarse height.
constexpr double kSeaBelowM = -1.5;
// Land the shoreline knows stands at least this high, wherever the grid puts it.
constexpr double kLowestLandM = 1.0;

// The first test that holds wins, so steepness goes before height: 3000 m at 40 degrees is Rock,
// not Snow. The limits are exclusive: exactly 2500 m is Scrub.
const char* landMaterial(double heightM, double slopeDeg)
{
    if (slopeDeg > 35)
        return "Rock";
    if (heightM > 2500)
        return "Snow";
    if (heightM > 1800)
        return "Scrub";
    if (heightM > 600)
        return "Forest";
    return "Grass";
}

/// Heights of the mesh points of a tile with one point of margin all round, or none where
/// the grid has none.
struct Samples {
    int cols, rows;           // points inside the tile, edges included
    std::vector<double> lons; // cols + 2, margin included
    std::vector<double> lats; // rows + 2
    std::vector<double> height; // (cols + 2) x (rows + 2), margin included
    std::vector<double> coarse; // before made-up detail: land or sea
    // Where this is 0 the number in `height` is only filler, so test it first.
    std::vector<char> known;
    std::vector<char> sea;

    double lonOf(int c) const { return lons[size_t(c + 1)]; }
    double latOf(int r) const { return lats[size_t(r + 1)]; }
    // Points run from -1 to cols and from -1 to rows, the outermost being the margin. With cols =
    // 4 a row holds 6 entries, so point (0, 0) is entry 7.
    size_t at(int c, int r) const { return size_t(r + 1) * size_t(cols + 2) + size_t(c + 1); }
};

double westOf(const KSBucket& tile)
{
    return tile.centerLon() - tile.spanDegrees() / 2;
}

double southOf(const KSBucket& tile)
{
    return tile.centerLat() - tile.heightDegrees() / 2;
}

/// The mesh's points along one axis of a tile from `lo` to `hi` (tiles `tileStep` wide),
/// with the neighbours' nearest point beyond each edge: the tile's edges and the source
/// grid's own lines (`gridStep` apart from `grid0`, when `gridStep` > 0) are points, and the
/// gaps between them are split evenly, at most `maxStep` apart. A neighbouring tile makes
/// the same points on its side of a shared edge.
std::vector<double> axisPoints(double lo, double hi, double tileStep, double maxStep, double grid0, double gridStep)
{
    // Laying out a whole tile on either side repeats the neighbours' own division, of which only
    // the nearest point is kept. A margin point at another distance would give other normals along
    // the shared edge.
    const double from = lo - tileStep, to = hi + tileStep;
    std::vector<double> breaks{from, lo, hi, to};
    if (gridStep > 0) {
        const double tolerance = 1e-6 * gridStep;
        for (double k = std::ceil((from - grid0) / gridStep); grid0 + k * gridStep < to; ++k) {
            const double x = grid0 + k * gridStep;
            // A grid line that meets an edge up to rounding is left out; kept, it would add a
            // second point a hair away and cells of almost no width.
            if (x > from + tolerance && std::fabs(x - lo) > tolerance && std::fabs(x - hi) > tolerance)
                breaks.push_back(x);
        }
    }
    std::sort(breaks.begin(), breaks.end());
    std::vector<double> points;
    for (size_t i = 0; i + 1 < breaks.size(); ++i) {
        // A gap of 0.25 with a maxStep of 0.1 gives ceil(2.5) = 3 parts. The small amount taken
        // off keeps a ratio such as 3.0000000004 at 3 parts instead of 4.
        const int parts = std::max(1, int(std::ceil((breaks[i + 1] - breaks[i]) / maxStep - 1e-6)));
        for (int k = 0; k < parts; ++k)
            points.push_back(k == 0 ? breaks[i] : breaks[i] + (breaks[i + 1] - breaks[i]) * k / parts);
    }
    points.push_back(to);
    // The exact search works because the first point of a gap is pushed unchanged, not computed.
    // The outer breaks guarantee a point before `lo` and one after `hi`, so the returned range
    // stays inside `points`. With lo = 10, hi = 10.25, a tileStep of 0.25 and three parts per gap,
    // it holds six points from about 9.917 to 10.333.
    const auto first = std::find(points.begin(), points.end(), lo);
    const auto last = std::find(points.begin(), points.end(), hi);
    return std::vector<double>(first - 1, last + 2);
}

Samples sample(const HeightField& dem, const KSBucket& tile, const Shoreline* shore)
{
    Samples s;
    const double latStep = std::min(dem.cellHeight(), kMaxStepM / kMetresPerDegree);
    // A degree of longitude shrinks with the cosine of the latitude, so at 60 degrees 300 m spans
    // twice the degrees it does at the equator.
    const double lonStep =
        std::min(dem.cellWidth(), kMaxStepM / (kMetresPerDegree * std::cos(tile.centerLat() * M_PI / 180)));
    double lon0 = 0, dLon = 0, lat0 = 0, dLat = 0;
    if (!dem.gridLines(lon0, dLon, lat0, dLat))
        dLon = dLat = 0;
    const double west = westOf(tile), south = southOf(tile), span = tile.spanDegrees();
    // The floor of 1/1024 of the tile limits how finely gaps are split, however fine the height
    // field; grid lines still add points of their own.
    s.lons = axisPoints(west, west + span, span, std::max(lonStep, span / 1024), lon0, dLon);
    s.lats = axisPoints(south, south + 0.125, 0.125, std::max(latStep, 0.125 / 1024), lat0, dLat);
    s.cols = int(s.lons.size()) - 2;
    s.rows = int(s.lats.size()) - 2;
    s.height.assign(size_t(s.cols + 2) * size_t(s.rows + 2), 0);
    s.coarse.assign(s.height.size(), 0);
    s.known.assign(s.height.size(), 0);
    s.sea.assign(s.height.size(), 0);
    const bool detail = dem.hasDetail();
    for (int r = -1; r <= s.rows; ++r)
        for (int c = -1; c <= s.cols; ++c)
            if (const std::optional<double> h = dem.height(s.lonOf(c), s.latOf(r))) {
                s.height[s.at(c, r)] = *h;
                // The sea test needs the height without added detail, or made-up bumps could carry
                // a point across the limit.
                s.coarse[s.at(c, r)] = detail ? dem.coarseHeight(s.lonOf(c), s.latOf(r)).value_or(*h) : *h;
                s.known[s.at(c, r)] = 1;
            }
    for (int r = -1; r <= s.rows; ++r)
        for (int c = -1; c <= s.cols; ++c) {
            const size_t i = s.at(c, r);
            // With a shoreline the grid has no say in what is sea: a point that is not land counts
            // as sea even where the grid is void.
            if (!shore) {
                s.sea[i] = s.known[i] && s.coarse[i] < kSeaBelowM;
            } else if (shore->isLand(s.lonOf(c), s.latOf(r))) {
                s.height[i] = std::max(s.height[i], kLowestLandM);
            } else {
                s.sea[i] = 1;
            }
        }
    return s;
}

// The flag is the caller's choice, not looked up for the point. meshTile passes the centre point's
// flag for its neighbours too, so a sea node gets the normal of a flat sea, and a land node the
// slope of the grid's heights even towards the water.
KSVec3<double> pointOf(const Samples& s, int c, int r, bool sea)
{
    const size_t i = s.at(c, r);
    const double h = sea || !s.known[i] ? std::max(0.0, s.known[i] ? s.height[i] : 0.0) : s.height[i];
    return KSVec3<double>::fromGeod(KSGeod::fromDegM(s.lonOf(c), s.latOf(r), sea ? 0.0 : h));
}

bool isSea(const Samples& s, int c, int r)
{
    return s.sea[s.at(c, r)];
}

// Shore points have no grid neighbours to take a normal across, so theirs is the step from 0 m to
// 1 m at the same place.
KSVec3<float> upAt(double lon, double lat)
{
    return KSVec3<float>(normalize(KSVec3<double>::fromGeod(KSGeod::fromDegM(lon, lat, 1)) -
                                   KSVec3<double>::fromGeod(KSGeod::fromDegM(lon, lat, 0))));
}

} // namespace

std::vector<KSBucket> tilesOf(const Area& area)
{
    std::vector<KSBucket> tiles;
    // Centre of the first row: a south edge at 47.3 gives floor(378.4) / 8 = 47.25, plus half a
    // tile height, 47.3125.
    for (double lat = std::floor(area.south * 8) / 8 + 1 / 16.0; lat < area.north; lat += 0.125) {
        // Tile width depends on latitude, so each row finds its own first tile and step.
        const double span = bucketSpan(lat);
        const KSBucket first(area.west, lat);
        for (double lon = first.centerLon(); lon - span / 2 < area.east; lon += span)
            tiles.emplace_back(lon, lat);
    }
    return tiles;
}

bool meshTile(const HeightField& dem, const KSBucket& tile, KSBinObject& out, const Shoreline* shore,
              MeshStats* stats)
{
    const Samples s = sample(dem, tile, shore);
    bool any = false;
    // Margin points do not count: a height found only there makes no tile.
    for (int r = 0; r < s.rows && !any; ++r)
        for (int c = 0; c < s.cols && !any; ++c)
            any = s.known[s.at(c, r)];
    if (!any)
        return false;

    out.clear();
    // A clock time here would make the file differ from run to run.
    out.creation_time = 0;
    out.gbs_center = KSVec3<double>::fromGeod(KSGeod::fromDegM(tile.centerLon(), tile.centerLat(), 0));
    std::vector<KSGeod> geods;
    std::vector<int32_t> indices;
    double radius = 0;
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.cols; ++c) {
            const bool sea = isSea(s, c, r);
            const KSVec3<double> p = pointOf(s, c, r, sea);
            out.nodes.push_back(p - out.gbs_center);
            radius = std::max(radius, (p - out.gbs_center).length());
            // Across the neighbours, margin included, so tiles meet with the same normals.
            const KSVec3<double> east = pointOf(s, c + 1, r, sea) - pointOf(s, c - 1, r, sea);
            const KSVec3<double> north = pointOf(s, c, r + 1, sea) - pointOf(s, c, r - 1, sea);
            out.normals.push_back(KSVec3<float>(normalize(east.cross(north))));
            geods.push_back(KSGeod::fromDeg(s.lonOf(c), s.latOf(r)));
            // Entry k is k, so the texture coordinates worked out from this list line up with the
            // nodes.
            indices.push_back(int32_t(indices.size()));
        }

    // Two triangles per cell, counter-clockwise from above, grouped by material in a fixed
    // order of names. Where the shore crosses a triangle, it is cut along it: its pieces of
    // land take the triangle's land material, the shore's points lie at 0 m.
    std::map<std::string, int_list> groups;
    auto vertex = [&](int c, int r) { return int32_t(r * s.cols + c); };
    std::unique_ptr<CoastCutter> cutter = shore ? std::make_unique<CoastCutter>() : nullptr;
    std::vector<CoastPiece> pieces;
    std::map<std::pair<double, double>, int32_t> shorePoints;
    // Holds one node per distinct position, so pieces that meet at a shore point share it when
    // their coordinates agree to the bit. The number offered to emplace is stored only for a new
    // key.
    auto shorePoint = [&](const LonLat& p) {
        const auto [it, added] = shorePoints.emplace(std::make_pair(p.lon, p.lat), int32_t(out.nodes.size()));
        if (added) {
            const KSVec3<double> at = KSVec3<double>::fromGeod(KSGeod::fromDegM(p.lon, p.lat, 0));
            out.nodes.push_back(at - out.gbs_center);
            radius = std::max(radius, (at - out.gbs_center).length());
            out.normals.push_back(upAt(p.lon, p.lat));
            geods.push_back(KSGeod::fromDeg(p.lon, p.lat));
            indices.push_back(it->second);
        }
        return it->second;
    };
    for (int r = 0; r + 1 < s.rows; ++r)
        for (int c = 0; c + 1 < s.cols; ++c) {
            // Rows run northwards, so a is the south-west corner, b south-east, d north-east and e
            // north-west; both triangles share the diagonal from a to d.
            const int32_t a = vertex(c, r), b = vertex(c + 1, r), d = vertex(c + 1, r + 1), e = vertex(c, r + 1);
            for (const std::array<int32_t, 3> t : {std::array<int32_t, 3>{a, b, d}, std::array<int32_t, 3>{a, d, e}}) {
                int sea = 0;
                double height = 0;
                for (int32_t v : t) {
                    const int vc = v % s.cols, vr = v / s.cols;
                    sea += isSea(s, vc, vr);
                    height += s.known[s.at(vc, vr)] ? s.height[s.at(vc, vr)] : 0;
                }
                const KSVec3<double> p0 = out.nodes[size_t(t[0])], p1 = out.nodes[size_t(t[1])],
                                     p2 = out.nodes[size_t(t[2])];
                const KSVec3<double> n = normalize((p1 - p0).cross(p2 - p0));
                // Node positions are offsets, so the tile centre is added back before the
                // direction to the centroid can serve as up.
                const KSVec3<double> up = normalize(out.gbs_center + (p0 + p1 + p2) * (1.0 / 3));
                // Rounding can carry the dot product just past 1, where acos gives NaN.
                const double slope = std::acos(std::clamp(n.dot(up), -1.0, 1.0)) * 180 / M_PI;
                const char* land = landMaterial(height / 3, slope);
                if (cutter) {
                    std::array<LonLat, 3> corners{};
                    for (size_t k = 0; k < 3; ++k)
                        corners[k] = {s.lonOf(t[k] % s.cols), s.latOf(t[k] / s.cols)};
                    const CoastCutter::Result result = cutter->cut(*shore, corners, pieces);
                    if (result == CoastCutter::Result::Failed && stats)
                        ++stats->failedCuts;
                    if (result == CoastCutter::Result::Cut) {
                        if (stats)
                            ++stats->cutTriangles;
                        for (const CoastPiece& piece : pieces) {
                            int_list& list = groups[piece.land ? land : "Ocean"];
                            for (const LonLat& p : piece.corners) {
                                // A corner of the triangle keeps its grid node, with that node's
                                // height and normal; only new points go through shorePoint. The
                                // match is exact, as the cutter hands the corners back bit for
                                // bit.
                                const auto corner = std::find(corners.begin(), corners.end(), p);
                                list.push_back(corner != corners.end() ? t[size_t(corner - corners.begin())]
                                                                       : shorePoint(p));
                            }
                        }
                        continue;
                    }
                }
                // Reached by uncut triangles and failed cuts alike. Two or three corners at sea
                // make the triangle Ocean; with one it still takes the land material.
                int_list& list = groups[sea >= 2 ? "Ocean" : land];
                list.insert(list.end(), t.begin(), t.end());
            }
        }
    // Set only now, because shorePoint may have widened the radius during the cuts.
    out.gbs_radius = float(radius);
    for (const KSVec2<float>& t : keelson::ksCalcTexCoords(tile.centerLat(), geods, indices, 1.0))
        out.texcoords.push_back(t);
    for (const auto& [name, list] : groups) {
        tci_list tex;
        tex[0] = list;
        out.add_triangle_group(name, list, list, {}, tex);
    }
    return true;
}

int convertArea(const HeightField& dem, const Area& area, const std::string& outDir, std::string& error,
                const std::vector<RunwayPlane>& runways, const Shoreline* shore, MeshStats* stats)
{
    // Each airport's runways, by ident, placed in the tile of their mean centre.
    std::map<std::string, std::vector<RunwayPlane>> airports;
    for (const RunwayPlane& p : runways)
        airports[p.runway.airport].push_back(p);
    // A list comes into being with its first runway, so the size divided by is at least 1.
    auto airportTile = [](const std::vector<RunwayPlane>& list) {
        double lon = 0, lat = 0;
        for (const RunwayPlane& p : list) {
            lon += p.centreLon;
            lat += p.centreLat;
        }
        return KSBucket(lon / double(list.size()), lat / double(list.size()));
    };
    if (!dem.hasData()) {
        error = "the grid holds no heights";
        return -1;
    }
    // The negated form also turns away an area with a NaN bound.
    if (!(area.west < area.east && area.south < area.north)) {
        error = "the area is empty";
        return -1;
    }
    if (area.east <= dem.west() || area.west >= dem.east() || area.north <= dem.south() || area.south >= dem.north()) {
        error = "the area lies off the grid";
        return -1;
    }
    int written = 0;
    for (const KSBucket& tile : tilesOf(area)) {
        KSBinObject obj;
        if (!meshTile(dem, tile, obj, shore, stats))
            continue;
        const std::string dir = outDir + "/Terrain/" + tile.basePath() + "/";
        const std::string base = dir + tile.indexString();
        // A failed write ends the whole run with -1; tiles finished earlier stay on disk.
        if (!obj.write_file(KSPath(base + ".rvx.gz"))) {
            error = "cannot write " + base + ".rvx.gz";
            return -1;
        }
        std::vector<std::string> objects;
        for (const auto& [ident, list] : airports) {
            KSBinObject airport;
            // Airports are looked at only when their tile has been meshed, so one in a skipped
            // tile is not written. One that meshAirport turns down gets no OBJECT line.
            if (!(airportTile(list) == tile) || !meshAirport(list, airport))
                continue;
            if (!airport.write_file(KSPath(dir + ident + ".rvx.gz"))) {
                error = "cannot write " + dir + ident + ".rvx.gz";
                return -1;
            }
            objects.push_back(ident + ".rvx");
        }
        // The index comes last, so the objects it names have already been written. It is built
        // under a temporary name, and the inner block ends the stream, closing the file, before
        // the rename.
        const std::string stg = base + ".stg", tmp = stg + ".tmp";
        {
            std::ofstream out(tmp, std::ios::trunc);
            out << "OBJECT_BASE " << tile.indexString() << ".rvx\n";
            for (const std::string& name : objects)
                out << "OBJECT " << name << "\n";
            if (!out) {
                error = "cannot write " + stg;
                return -1;
            }
        }
        if (!KSPath(tmp).rename(KSPath(stg))) {
            error = "cannot write " + stg;
            return -1;
        }
        ++written;
    }
    if (written == 0) {
        error = "no tile of the area has heights";
        return -1;
    }
    return written;
}

} // namespace vanesim::terrain
