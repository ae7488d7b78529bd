#pragma once
// Cutting the mesh's triangles along the shore (GEOS): a triangle the shore crosses is split
// into the faces the shore's lines and its sides bound, each face is land or sea as the
// shoreline says at a point inside it, and each face is triangulated (constrained Delaunay,
// no added points). The pieces' corners are the triangle's own corners (bit for bit) and
// points of the shore: on its lines, or where they cross the triangle's sides.
//
// Threads: one cutter per thread (it owns a GEOS context).

#include "tools/terrain/shoreline.hpp"

#include <array>
#include <vector>

namespace vanesim::terrain {

struct LonLat {
    double lon, lat;
    bool operator==(const LonLat& o) const { return lon == o.lon && lat == o.lat; }
};

struct CoastPiece {
    std::array<LonLat, 3> corners; // counter-clockwise seen from above
    bool land;
};

class CoastCutter
{
public:
    enum class Result { Uncut, Cut, Failed };

    CoastCutter();
    ~CoastCutter();
    CoastCutter(const CoastCutter&) = delete;
    CoastCutter& operator=(const CoastCutter&) = delete;

    /// Splits a counter-clockwise triangle along the shore into `out` (replaced). Uncut when the
    /// shore does not cross it; Failed when the geometry could not be cut cleanly (the pieces
    /// would not cover the triangle exactly), with `out` empty.
    Result cut(const Shoreline& shore, const std::array<LonLat, 3>& triangle, std::vector<CoastPiece>& out);

private:
    void* context_;
};

} // namespace vanesim::terrain
