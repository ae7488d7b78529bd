/*
 * Splits a longitude/latitude triangle along the shoreline into smaller triangles, each wholly
 * land or wholly sea, with the GEOS library. The shore segments near the triangle are joined with
 * its sides into a net of lines, the closed faces of that net are classified by one inner point
 * each, and every face inside is triangulated. The pieces' areas must add up to the triangle's, or
 * the cut counts as failed. The output list holds pieces only when the result is Cut. All geometry
 * calls share the one context that the cutter owns from construction to destruction.
 */
#include "tools/terrain/coast_cut.hpp"

#include <geos_c.h>

#include <cmath>
#include <memory>

namespace vanesim::terrain {

namespace {

GEOSContextHandle_t handleOf(void* p)
{
    return static_cast<GEOSContextHandle_t>(p);
}

/// Owns a geometry of one context.
struct Geometry {
    GEOSContextHandle_t h;
    GEOSGeometry* g;
    // Takes ownership of the geometry, which may be null because GEOS reports errors that way.
    // Copying is disabled, as two owners would destroy the same geometry twice.
    Geometry(GEOSContextHandle_t handle, GEOSGeometry* geometry) : h(handle), g(geometry) {}
    ~Geometry()
    {
        if (g)
            GEOSGeom_destroy_r(h, g);
    }
    Geometry(const Geometry&) = delete;
    Geometry& operator=(const Geometry&) = delete;
    explicit operator bool() const { return g != nullptr; }
};

// Positive for counter-clockwise corners: (0,0), (1,0), (0,1) gives 0.5, and swapping the last two
// gives -0.5.
double signedArea(const std::array<LonLat, 3>& t)
{
    return 0.5 * ((t[1].lon - t[0].lon) * (t[2].lat - t[0].lat) - (t[2].lon - t[0].lon) * (t[1].lat - t[0].lat));
}

void quiet(const char*, void*) {}

// The point must not lie to the right of any side, which holds only for counter-clockwise corners.
// Points exactly on a side count as inside.
bool within(const std::array<LonLat, 3>& t, double x, double y)
{
    for (size_t k = 0; k < 3; ++k) {
        const LonLat& a = t[k];
        const LonLat& b = t[(k + 1) % 3];
        if ((b.lon - a.lon) * (y - a.lat) - (x - a.lon) * (b.lat - a.lat) < 0)
            return false;
    }
    return true;
}

} // namespace

CoastCutter::CoastCutter() : context_(GEOS_init_r())
{
    // Errors come back as null results (a failed cut); the messages themselves are not needed.
    GEOSContext_setErrorMessageHandler_r(handleOf(context_), quiet, nullptr);
    GEOSContext_setNoticeMessageHandler_r(handleOf(context_), quiet, nullptr);
}

CoastCutter::~CoastCutter()
{
    GEOS_finish_r(handleOf(context_));
}

// The triangle must be counter-clockwise, since both within and the area comparison rely on a
// positive area.
CoastCutter::Result CoastCutter::cut(const Shoreline& shore, const std::array<LonLat, 3>& triangle,
                                     std::vector<CoastPiece>& out)
{
    out.clear();
    const GEOSContextHandle_t h = handleOf(context_);
    double west = triangle[0].lon, east = west, south = triangle[0].lat, north = south;
    for (const LonLat& p : triangle) {
        west = std::min(west, p.lon);
        east = std::max(east, p.lon);
        south = std::min(south, p.lat);
        north = std::max(north, p.lat);
    }
    std::vector<Shoreline::Segment> segments;
    shore.segmentsNear(west, south, east, north, segments);
    // Only segments whose box meets the triangle's.
    std::vector<GEOSGeometry*> lines;
    for (const Shoreline::Segment& s : segments) {
        if (std::max(s.x0, s.x1) < west || std::min(s.x0, s.x1) > east || std::max(s.y0, s.y1) < south ||
            std::min(s.y0, s.y1) > north)
            continue;
        const double xy[4] = {s.x0, s.y0, s.x1, s.y1};
        lines.push_back(GEOSGeom_createLineString_r(h, GEOSCoordSeq_copyFromBuffer_r(h, xy, 2, 0, 0)));
    }
    if (lines.empty())
        return Result::Uncut;
    // The collection takes over the line geometries, so the pointers in lines must not be
    // destroyed separately.
    const Geometry shoreLines(h, GEOSGeom_createCollection_r(h, GEOS_MULTILINESTRING, lines.data(),
                                                             unsigned(lines.size())));
    // A ring must be closed, so the first corner is repeated: four points for three corners.
    const double ring[8] = {triangle[0].lon, triangle[0].lat, triangle[1].lon, triangle[1].lat,
                            triangle[2].lon, triangle[2].lat, triangle[0].lon, triangle[0].lat};
    const Geometry area(h, GEOSGeom_createPolygon_r(
                               h, GEOSGeom_createLinearRing_r(h, GEOSCoordSeq_copyFromBuffer_r(h, ring, 4, 0, 0)),
                               nullptr, 0));
    // Whether the shore meets the triangle at all.
    const Geometry inside(h, GEOSIntersection_r(h, shoreLines.g, area.g));
    if (!inside)
        return Result::Failed;
    // Fewer than two coordinates means that the shore meets the triangle in a single point at
    // most, such as a corner, and divides nothing.
    if (GEOSisEmpty_r(h, inside.g) == 1 || GEOSGetNumCoordinates_r(h, inside.g) < 2)
        return Result::Uncut;
    // The whole lines noded with the triangle's sides, the faces inside the triangle kept.
    // (The clipped lines' ends lie a rounding off the sides: the faces they bound would not
    // close.)
    GEOSGeometry* parts[2] = {GEOSBoundary_r(h, area.g), GEOSGeom_clone_r(h, shoreLines.g)};
    if (!parts[0] || !parts[1]) {
        for (GEOSGeometry* g : parts)
            if (g)
                GEOSGeom_destroy_r(h, g);
        return Result::Failed;
    }
    const Geometry all(h, GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, parts, 2));
    // The union splits the lines wherever they cross, which polygonizing needs, as it joins lines
    // only at their ends.
    const Geometry noded(h, GEOSUnaryUnion_r(h, all.g));
    if (!noded)
        return Result::Failed;
    const GEOSGeometry* nodedList[1] = {noded.g};
    const Geometry faces(h, GEOSPolygonize_r(h, nodedList, 1));
    if (!faces)
        return Result::Failed;

    const double wanted = signedArea(triangle);
    double covered = 0;
    bool anyLand = false, anySea = false;
    for (int f = 0, n = GEOSGetNumGeometries_r(h, faces.g); f < n; ++f) {
        const GEOSGeometry* face = GEOSGetGeometryN_r(h, faces.g, f);
        // A point on the surface lies within the face even when the face is concave, where a
        // centroid might fall outside.
        const Geometry inner(h, GEOSPointOnSurface_r(h, face));
        double x = 0, y = 0;
        if (!inner || GEOSGeomGetX_r(h, inner.g, &x) != 1 || GEOSGeomGetY_r(h, inner.g, &y) != 1) {
            out.clear();
            return Result::Failed;
        }
        // Whole shore segments reach beyond the triangle and can close faces out there. The sides
        // are part of the net, so one point settles it for the whole face.
        if (!within(triangle, x, y))
            continue;
        const bool land = shore.isLand(x, y);
        (land ? anyLand : anySea) = true;
        const Geometry triangles(h, GEOSConstrainedDelaunayTriangulation_r(h, face));
        if (!triangles) {
            out.clear();
            return Result::Failed;
        }
        for (int t = 0, m = GEOSGetNumGeometries_r(h, triangles.g); t < m; ++t) {
            const GEOSGeometry* shell = GEOSGetExteriorRing_r(h, GEOSGetGeometryN_r(h, triangles.g, t));
            const GEOSCoordSequence* seq = shell ? GEOSGeom_getCoordSeq_r(h, shell) : nullptr;
            unsigned size = 0;
            // A triangle's closed ring has four points, the last repeating the first. The ring and
            // its sequence belong to triangles and are not destroyed here.
            if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &size) || size != 4) {
                out.clear();
                return Result::Failed;
            }
            CoastPiece piece{};
            piece.land = land;
            for (unsigned k = 0; k < 3; ++k)
                GEOSCoordSeq_getXY_r(h, seq, k, &piece.corners[k].lon, &piece.corners[k].lat);
            double a = signedArea(piece.corners);
            // Swapping two corners makes every piece counter-clockwise, like the input.
            if (a < 0) {
                std::swap(piece.corners[1], piece.corners[2]);
                a = -a;
            }
            if (a <= 1e-9 * wanted)
                continue; // a sliver along a side: nothing to draw
            covered += a;
            out.push_back(piece);
        }
    }
    // Catches gaps and overlaps. For an area of 0.5 the sum may be off by 5e-7, while a skipped
    // sliver is at most 5e-10, so slivers alone would need about a thousand to fail the cut.
    if (std::fabs(covered - wanted) > 1e-6 * wanted) {
        out.clear();
        return Result::Failed;
    }
    if (!(anyLand && anySea)) {
        // The shore only touched the triangle: it is whole land or whole sea.
        out.clear();
        return Result::Uncut;
    }
    return Result::Cut;
}

} // namespace vanesim::terrain
