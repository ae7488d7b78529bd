#pragma once
// The sea surface of a scenery tile without terrain: 5 x 5 points at elevation 0 over the
// tile's area, with a skirt around the border hanging 150 m below the edge and 40 m out, so
// no gap shows against neighbouring terrain. The mesh (45 vertices, 64 triangles in one
// 16-bit index list, counter-clockwise from above) is drawn with the effect of the material
// "Ocean", takes geodetic texture coordinates, and carries a collision tree so ground
// queries over open sea find the water.
//
//   Ocean (osg::MatrixTransform at the tile centre: x north, y west, z up; mask 0xFFFFDFFB)
//     Ocean tile (keelson::EffectGeode)
//
// Vertex layout for 5 x 5: 0..4 south skirt, 5 + 7r west skirt of row r, 6 + 7r + c the
// point of row r (south to north) and column c (west to east), 11 + 7r east skirt,
// 40..44 north skirt.
//
// Threads: called on the scene-loading threads; reads the material library only and
// returns a new subgraph on every call.

#include "keelson/bucket/bucket.hpp"

#include <osg/MatrixTransform>
#include <osg/ref_ptr>

class KSMaterialLib;

namespace keelson {

/// The sea of the tile centred at (lon, lat) degrees, `widthDeg` wide and 0.125 degrees
/// high. Without the "Ocean" material the mesh is the same, without effect, its texture
/// coordinates for a 1000 m texture.
/// `levelM`: the water's elevation (0 but where land below sea level is kept dry).
osg::ref_ptr<osg::MatrixTransform> makeOceanTile(double centreLonDeg, double centreLatDeg, double widthDeg,
                                                 const KSMaterialLib* matlib, int latPoints = 5, int lonPoints = 5,
                                                 double levelM = 0);

/// The sea of a scenery tile, over its whole area.
inline osg::ref_ptr<osg::MatrixTransform> makeOceanTile(const KSBucket& tile, const KSMaterialLib* matlib,
                                                        int latPoints = 5, int lonPoints = 5, double levelM = 0)
{
    return makeOceanTile(tile.centerLon(), tile.centerLat(), tile.spanDegrees(), matlib, latPoints, lonPoints, levelM);
}

/// The latitude (degrees) of the centre of the tile row `y` (0 to 7) of a whole degree.
inline double tileCentreLatitude(int latIndexDeg, int y)
{
    return latIndexDeg + y * 0.125 + 0.0625;
}

} // namespace keelson
