#pragma once
// The globe: from high above, the scenery is the whole earth read as "earth.spt", a paged
// tree of boxes whose coarse children are a sea-level shell carrying the world image
// (Textures/Globe). Below the switch altitude the tile scenery is drawn and the globe is not;
// above it the globe is drawn instead of the tiles, which stay loaded for the ground queries.
//
// The globe is a background layer: it is drawn after the sky and before everything else,
// without depth test or depth writes, so the sky's bodies behind the earth are hidden and
// every model drawn later (the aircraft, its cockpit) lies over it. The shell is convex and
// drawn with back faces culled, so no part of it covers another.
//
// Properties (under /sim/scenery/paged-earth):
//   enabled       false: never the globe (default true)
//   altitude-m    the eye altitude above which the globe replaces the tiles (100000); it
//                 gives way again 5% below, so an eye at the switch does not flicker
//   shown         written: whether the globe is drawn now
//
// The earth is read on the first switch, with the tile manager's loader options and the
// shell turned on; a read that fails is logged once and the tiles stay.
//
// Threads: main thread only (the scenery's update).

#include "keelson/props/props.hpp"

#include <osg/Group>
#include <osg/Vec3d>
#include <osgDB/Options>

class AVPagedEarth
{
public:
    AVPagedEarth();

    /// The branch the globe hangs under (empty until the first switch).
    osg::Group* getBranch() const { return _branch.get(); }

    /// Once per frame with the eye's altitude above the ellipsoid (metres); `options` are the
    /// tile loads' options, cloned for the earth's first read. Returns whether the globe is
    /// to be drawn.
    bool update(double eyeAltitudeM, const osgDB::Options* options);
    bool isShown() const { return _shown; }

    /// The farthest anything on the earth can be seen from an eye (earth-centred metres): the
    /// distance to the horizon of a sphere just below sea level and from there to the highest
    /// ground behind it.
    static double farPlaneFor(const osg::Vec3d& eye);

    static constexpr double kDefaultAltitudeM = 100000.0;
    static constexpr double kHideFactor = 0.95;

private:
    bool load(const osgDB::Options* options);

    osg::ref_ptr<osg::Group> _branch;
    KSPropertyNode_ptr _enabled, _altitude, _shownNode;
    bool _shown = false;
    bool _loaded = false;
    bool _failed = false;
};
