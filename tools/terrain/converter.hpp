#pragma once
// The terrain converter: an elevation grid becomes scenery tiles. Each tile of an area is
// meshed on a regular grid of geodetic points (the grid's own spacing, at most 300 m),
// heights sampled from the elevation grid, normals taken across neighbouring points (also
// across tile edges, so neighbours shade alike), texture coordinates from the geodetic
// position, and each triangle given a material: "Ocean" at 0 m where a bathymetric grid
// lies more than 1.5 m below sea level, otherwise by slope and height (Rock, Snow, Scrub,
// Forest, Grass). Given a shoreline, land and sea are the shoreline's instead: triangles
// are cut along the shore (coast_cut.hpp), the shore's points lie at 0 m and land at least
// 1 m high. A tile is written as Terrain/<base path>/<index>.rvx.gz with its index
// file <index>.stg naming it as OBJECT_BASE; tiles off the grid are left to the generated
// sea. The runways of each airport whose centre lies in a written tile go to
// <ident>.rvx.gz beside it, named by an OBJECT line of the tile's index file (see
// runways.hpp; the terrain given is expected to be flattened for them already). The same
// input gives the same bytes.
//
// Threads: one conversion per call; tiles are independent.

#include "keelson/bucket/bucket.hpp"
#include "keelson/io/ks_binobj/binobj.hpp"
#include "tools/terrain/dem_grid.hpp"
#include "tools/terrain/runways.hpp"
#include "tools/terrain/shoreline.hpp"

#include <string>
#include <vector>

namespace vanesim::terrain {

struct Area {
    double west, south, east, north;
};

/// The tiles that overlap an area, west to east within rows south to north.
std::vector<KSBucket> tilesOf(const Area& area);

/// What cutting along the shore did: the triangles cut, and those the cut failed on (too
/// narrow to cut cleanly), which stay whole, land or sea by most of their corners.
struct MeshStats {
    int cutTriangles = 0;
    int failedCuts = 0;
};

/// The terrain object of one tile (positions relative to its centre), or false when the
/// grid has no height anywhere in the tile.
bool meshTile(const HeightField& dem, const KSBucket& tile, KSBinObject& out, const Shoreline* shore = nullptr,
              MeshStats* stats = nullptr);

/// Converts every tile of the area into `outDir`, with the airports of `runways`; the number
/// of tiles written, or -1 with `error` set (an area off the grid, a grid without data, a
/// file that cannot be written).
int convertArea(const HeightField& dem, const Area& area, const std::string& outDir, std::string& error,
                const std::vector<RunwayPlane>& runways = {}, const Shoreline* shore = nullptr,
                MeshStats* stats = nullptr);

} // namespace vanesim::terrain
