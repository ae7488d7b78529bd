#pragma once
// AVGroundCache: a flight model's small local copy of the ground around its aircraft, valid
// for a short interval of time. A refill walks the scene (its collision hierarchies) inside
// a capsule from a sphere around the aircraft down to the ground below, sharing the scene's
// leaves and copying only the groups and transforms above them; moving bodies such as
// carrier decks come with their velocities, so contacts with them can be extrapolated to
// any time inside the interval. The tiles under the scenery's terrain branch are not walked
// node by node: the branch keeps a list of their collision trees with their frames
// (src/Main/tile_branch.hpp), which the refill reads. The flight model then runs its
// contact queries many times per step against this tree. The owner decides when to refill.
//
// Positions, directions and velocities are earth-centred cartesian, metres, m/s and rad/s.
// Every query takes a time of the flight model's clock and adds the time offset, which the
// owner sets once, so moving bodies are evaluated in the simulation clock.
//
// Queries allocate nothing (their visitors live on the stack). Threads: the thread that
// updates the flight model (the main loop); no locks.

#include "keelson/math/matrix4.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/scene/collision/bvh_line_geometry.hpp"
#include "keelson/scene/collision/bvh_material.hpp"
#include "keelson/scene/collision/bvh_node.hpp"

#include <cstdint>
#include <memory>

namespace keelson {
class BVHMotionTransform;
}
class AVGlobals;
class AVScenery;

class AVGroundCache
{
public:
    AVGroundCache();
    ~AVGroundCache();
    AVGroundCache(const AVGroundCache&) = delete;
    AVGroundCache& operator=(const AVGroundCache&) = delete;

    /// Refills the cache around `pt` with `rad` metres for [startSimTime, endSimTime]; the
    /// found-ground flag, false when the scenery around the point is not loaded (the old
    /// tree is kept then).
    bool prepare_ground_cache(double startSimTime, double endSimTime, const KSVec3<double>& pt, double rad);
    /// The last fill's reference time, centre and radius; the found-ground flag.
    bool cache_bounds(double& ref_time, KSVec3<double>& pt, double& rad) const;

    /// The ground below `pt`: contact, upward normal, the ground's velocity and rotation
    /// rate, body id and material. Without a hit the stored elevation straight below, the
    /// up direction and the found-ground flag.
    bool get_agl(double t, const KSVec3<double>& pt, KSVec3<double>& contact, KSVec3<double>& normal,
                 KSVec3<double>& linearVel, KSVec3<double>& angularVel, uint32_t& id,
                 const keelson::BVHMaterial*& material);
    /// Where the moving body `id` is at time t (body-to-world) and how it moves.
    bool get_body_motion(double t, KSMatrix4<double>& bodyToWorld, KSVec3<double>& linearVel,
                         KSVec3<double>& angularVel, uint32_t id);
    /// Distance to the nearest catapult within 1000 m (exactly 1000 when none; the outputs
    /// are then untouched), with its ends and their velocities.
    double find_catapult(double t, const KSVec3<double>& pt, KSVec3<double> end[2], KSVec3<double> vel[2]);
    /// The surface point nearest to `pt` within maxDist.
    bool get_nearest_ground(double t, const KSVec3<double>& pt, double maxDist, KSVec3<double>& contact,
                            KSVec3<double>& linearVel, KSVec3<double>& angularVel, uint32_t& id,
                            const keelson::BVHMaterial*& material);
    /// Whether the quadrilateral the hook swept crosses a wire; remembers that wire.
    bool hook_catches_wire(double t, const KSVec3<double> pt[4]);
    /// The ends of the caught wire and their velocities; false when none is caught.
    bool get_wire_ends(double t, KSVec3<double> end[2], KSVec3<double> vel[2]);
    void release_wire() { _wire = nullptr; }

    const KSVec3<double>& get_down() const { return _down; }
    double get_ground_elevation() const
    {
        if (_groundPointPending) {
            _groundElevation = elevationOfGroundPoint();
            _groundPointPending = false;
        }
        return _groundElevation;
    }
    bool has_wire() const { return _wire != nullptr; }

    /// Added to every time the flight model passes in; the owner sets it once.
    double getTimeOffset() const { return _timeOffset; }
    void setTimeOffset(double offset)
    {
        _timeOffset = offset;
        ++_generation;
    }
    /// Changes with every refill and time offset: the same ground query under the same
    /// generation has the same answer.
    uint64_t generation() const { return _generation; }

private:
    class CacheFill;

    double elevationOfGroundPoint() const;
    AVScenery* currentScenery();

    // The ground below the last refill's centre: a point found in the scenery has its
    // elevation worked out when first asked for (most refills are never asked).
    mutable double _groundElevation = 0;
    KSVec3<double> _groundPoint;
    mutable bool _groundPointPending = false;
    const keelson::BVHMaterial* _material = nullptr;
    double _referenceTime = 0;
    // Only compared by identity, never dereferenced.
    const keelson::BVHLineGeometry* _wire = nullptr;
    KSVec3<double> _reference;
    double _referenceRadius = 0;
    KSVec3<double> _down;
    bool _found_ground = false;
    KSSharedPtr<keelson::BVHNode> _localBvhTree;
    // The scene walk of a refill, kept from one to the next.
    std::unique_ptr<CacheFill> _fill;
    double _timeOffset = 0;
    uint64_t _generation = 0;
    // The scenery the last refill found by name, kept while the global state is the same and
    // no subsystem has left or been replaced anywhere since (the lookup by name and its cast
    // are a tenth of a refill that finds nothing in its sphere).
    AVScenery* _scenery = nullptr;
    const AVGlobals* _sceneryGlobals = nullptr;
    uint64_t _sceneryMembership = 0;
    // The copy of a moving body the last refill made, given to the next one's first body
    // where nothing else holds it (the fill keeps a reference to this handle).
    KSSharedPtr<keelson::BVHMotionTransform> _bodyCopy;
};
