#pragma once
// Ground scenes in a small text form, for the ground probe and the tests: tiles of
// triangles, catapults and arresting wires, each tile in the east-north-up frame of a
// geodetic point, optionally moving like a carrier deck. Each tile becomes a scene-graph
// transform whose child carries the tile's collision hierarchy, as loaded terrain does.
//
//   # comment
//   material <name> [solid 0|1] [friction <f>] [rolling <f>] [bumpiness <f>] [load <Pa>]
//   tile <lat-deg> <lon-deg> <elev-m>     starts a tile
//   velocity <east> <north> <up> [<reference time s>] [<yaw rate rad/s>]
//                                          the current tile moves (m/s, its own frame)
//   use <material>                         triangles that follow have this material
//   tri x1 y1 z1 x2 y2 z2 x3 y3 z3         metres east, north, up of the tile's point
//   quad <4 points>                        two triangles
//   plane <half-size-m> [<z>]              a level square of two triangles
//   catapult x1 y1 z1 x2 y2 z2             a catapult line
//   wire x1 y1 z1 x2 y2 z2                 an arresting wire
//
// A malformed line throws ks_io_exception naming the file and line; nothing is built then.

#include "keelson/math/geod.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/scene/collision/bvh_material.hpp"

#include <osg/Group>
#include <osg/Matrixd>
#include <osg/ref_ptr>

#include <istream>
#include <string>

/// A surface material of a scene file, with its name.
class AVSceneMaterial : public keelson::BVHMaterial
{
public:
    explicit AVSceneMaterial(const std::string& name) : _name(name) {}
    const std::string& getName() const { return _name; }

private:
    std::string _name;
};

osg::ref_ptr<osg::Group> avReadGroundScene(std::istream& in, const std::string& name);

/// The east-north-up frame at a geodetic position as a scene-graph matrix: local metres
/// east, north and up to earth-centred metres.
osg::Matrixd avEastNorthUpFrame(const KSGeod& position);
osg::ref_ptr<osg::Group> avLoadGroundScene(const KSPath& path);
