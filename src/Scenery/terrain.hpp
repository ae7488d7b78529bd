#pragma once
// The terrain behind the scenery's ground queries: what loads scenery tiles and intersects
// line segments with what is loaded. The only terrain is the tile terrain (AVStgTerrain).
//
// Threads: main thread only.

#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"

namespace osg {
class Group;
class Node;
} // namespace osg
namespace keelson {
class BVHMaterial;
}

class AVTerrain
{
public:
    virtual ~AVTerrain() = default;
    virtual void init(osg::Group* terrainBranch) = 0;
    virtual void reinit() = 0;
    virtual void shutdown() = 0;
    virtual void bind() = 0;
    virtual void unbind() = 0;
    virtual void update(double dt) = 0;
    /// The ground straight below the position, searched from its elevation down to
    /// min(elevation - 10, -10000) m; outputs untouched when nothing is hit.
    virtual bool get_elevation_m(const KSGeod& position, double& elevation, const keelson::BVHMaterial** material,
                                 const osg::Node* butNotFrom = nullptr) = 0;
    /// get_elevation_m at an earth-centred point raised by `offset` metres.
    virtual bool get_elevation_at_cart_m(const KSVec3<double>& point, double offset, double& elevation,
                                         const keelson::BVHMaterial** material,
                                         const osg::Node* butNotFrom = nullptr) = 0;
    /// The first ground hit within 100 km along the direction from an earth-centred start.
    virtual bool get_cart_ground_intersection(const KSVec3<double>& start, const KSVec3<double>& direction,
                                              KSVec3<double>& hit, const osg::Node* butNotFrom = nullptr) = 0;
    virtual bool scenery_available(const KSGeod& position, double range) = 0;
    virtual bool schedule_scenery(const KSGeod& position, double range, double duration) = 0;
    virtual void refreshMaterialLib() = 0;
};
