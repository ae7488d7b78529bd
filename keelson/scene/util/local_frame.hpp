#pragma once
// The local horizontal frame at a place on the earth as a scene-graph matrix: x south,
// y east, z up, its origin at the place's earth-centred position (WGS84). Scenery objects,
// signs, building lists and precipitation are placed through it. Matrices follow the scene
// graph's row-vector convention: a point p maps to p x M, and pre-multiplying by R makes R
// act first, in local coordinates.
//
// Threads: pure functions.

#include "keelson/math/geod.hpp"

#include <osg/Matrixd>

namespace keelson {

/// The north-east-down frame at a longitude and latitude (radians), relative to the
/// earth-centred frame.
osg::Matrixd lonLatRotation(double lonRad, double latRad);
/// lonLatRotation turned half a turn about its y axis: x south, y east, z up.
osg::Matrixd makeLocalFrameRotation(const KSGeod& position);
/// makeLocalFrameRotation moved to the position's earth-centred point.
osg::Matrixd makeLocalFrameMatrix(const KSGeod& position);

} // namespace keelson
