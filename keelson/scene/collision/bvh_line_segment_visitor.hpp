#pragma once
// The hit of a line segment nearest to its start: point, surface normal (the triangle's
// winding, not turned toward the segment), material, and inside a moving body its velocity
// at the segment's start, its rotation rate and its id (innermost body). Every hit shortens
// the segment, so later candidates must lie nearer. Within one static geometry the hit is
// chosen by a fixed rule, whatever order its tree is walked in: each triangle is tested
// against the segment as it reached the geometry, and the nearest hit wins, among hits at
// the same distance the triangle of the lowest vertex indices. Results are in the frame of
// the node the walk started at. A walk asked for the point and material only (the ground
// probe of a cache refill) leaves the normal unmade: finding the hit needs no unit normal,
// and the same hit comes out either way. Allocates nothing.
//
// The packed walk tests a node's eight boxes and a leaf's eight triangles eight lanes at a
// time where the processor has 256-bit lanes (chosen once, at run time), else four at a
// time; each lane computes as the plain tests do, so both find the same hit.

#include "keelson/math/line_segment.hpp"
#include "keelson/math/triangle.hpp"
#include "keelson/scene/collision/bvh_material.hpp"
#include "keelson/scene/collision/bvh_visitor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace keelson {

class BVHNode;
class BVHStaticPacked;

class BVHLineSegmentVisitor : public BVHVisitor
{
public:
    /// Whether the hit's unit normal is made (getNormal()), or only what else a hit tells.
    enum class Normal : bool { Made, Unmade };

    explicit BVHLineSegmentVisitor(const KSLineSegment<double>& segment, double t = 0, Normal normal = Normal::Made)
        : _segment(segment), _segmentFOld(true), _time(t), _makeNormal(normal == Normal::Made)
    {
    }

    bool empty() const { return !_haveHit; }
    KSVec3<double> getPoint() const { return _segment.getEnd(); }
    /// The hit's unit normal; zero where the visitor was made with Normal::Unmade.
    const KSVec3<double>& getNormal() const { return _normal; }
    const KSVec3<double>& getLinearVelocity() const { return _linearVelocity; }
    const KSVec3<double>& getAngularVelocity() const { return _angularVelocity; }
    const BVHMaterial* getMaterial() const { return _material; }
    uint32_t getId() const { return _id; }
    const KSLineSegment<double>& getLineSegment() const { return _segment; }
    double getTime() const { return _time; }

    void apply(const BVHStaticTriangle& leaf, const BVHStaticData& data) override;
    void apply(const BVHStaticBinary& node, const BVHStaticData& data) override;
    void apply(BVHStaticGeometry& node) override;
    void apply(BVHLineGeometry& node) override;
    void apply(BVHMotionTransform& node) override;
    void apply(BVHTransform& node) override;
    void apply(BVHPageNode& node) override;
    void apply(BVHGroup& node) override;

    /// Whether packed walks may use the processor's 256-bit lanes (where it has them; on by
    /// default): this visitor's and the sphere collector's (BVHSubTreeCollector). The
    /// four-lane walks find the same hits and keep the same triangles; tests turn the wide
    /// ones off to compare the two. Any thread may call it, between queries.
    static void setWideLanes(bool on);
    /// Whether packed walks use 256-bit lanes now.
    static bool usesWideLanes();

private:
    friend struct BVHPackedWalk;
    /// The walk over a whole tree's packed form, from `entry` (as packed.entry gives it for
    /// the query).
    void walkPacked(const BVHStaticPacked& packed, const BVHStaticData& data, uint32_t entry);
    using TriangleKey = std::array<uint32_t, 3>;
    /// A triangle of the static geometry being walked, `key` its sorted vertex indices: when
    /// the query segment meets it nearer than the hit so far (or as near, with a lower key),
    /// the segment ends there. True when it does.
    bool offerTriangle(const KSTriangle<float>& triangle, const TriangleKey& key, const BVHMaterial* material);
    /// The same for a triangle the query meets at `hit` (by the triangle's own test).
    bool offerHit(const KSTriangle<float>& triangle, const KSVec3<float>& hit, const TriangleKey& key,
                  const BVHMaterial* material);
    /// The same for the triangle of corner `base` and edges `e0`, `e1` that the query meets;
    /// `hit()` gives the point where its test met it, asked for only where the segment runs
    /// in the triangle's plane.
    template <class Hit>
    bool offerCrossing(const KSVec3<float>& base, const KSVec3<float>& e0, const KSVec3<float>& e1, Hit&& hit,
                       const TriangleKey& key, const BVHMaterial* material);
    /// The triangles of a packed leaf the lane test met (bit k for lane k, its hit at
    /// t[k] / absA[k] of the query).
    bool offerLeafHits(const BVHStaticPacked& packed, uint32_t leaf, const BVHStaticData& data, unsigned lanes,
                       const float* t, const float* absA);
    /// Entering and leaving a static geometry: the segment as it is now is the query its
    /// triangles are tested against.
    void beginStatic()
    {
        _query = _segment;
        _queryF = _segmentF;
        _bestT = std::numeric_limits<double>::infinity();
        _bestKey = nullptr;
        _reachPad = -1.0; // set when first asked for after a hit
    }
    /// How far along the query boxes are still tested: the whole query before a hit, a
    /// little beyond the hit so far after one. Worked out when a walk asks for it, which a
    /// walk that has nothing left to test never does.
    double reachT()
    {
        if (_bestKey == nullptr)
            return 1.0;
        if (_reachPad < 0.0)
            _reachPad = reachPad();
        return std::min(1.0, _bestT + _reachPad);
    }
    /// Boxes are tested on a segment a little longer than the hit, by more than the
    /// rounding of single-precision coordinates of this size: that much more, as a part of
    /// the query.
    double reachPad() const
    {
        const KSVec3<double>& start = _query.getStart();
        const double length = std::sqrt(_query.getDirection().length2());
        const double scale = std::max({std::fabs(start.x()), std::fabs(start.y()), std::fabs(start.z())}) + length;
        return length > 0.0 ? (1e-5 * length + 1e-6 * scale) / length : 1.0;
    }
    /// Only a hit changes the segment; the next geometry's entry makes its query anew.
    void endStatic()
    {
        if (_bestKey != nullptr) {
            _segmentFOld = true;
            _segmentFStale = false;
        }
    }

    /// A new segment outside any static geometry (whose entry makes its query anew).
    void setSegment(const KSLineSegment<double>& segment)
    {
        _segment = segment;
        _segmentFOld = true;
        _segmentFStale = false;
    }
    /// The segment narrowed, made when a static geometry asks for it: most segments leave
    /// their transform without meeting another geometry, and the narrowing straight after
    /// the segment was written waits for those writes.
    const KSLineSegment<float>& narrowedSegment()
    {
        if (_segmentFOld) {
            _segmentF = KSLineSegment<float>(_segment);
            _segmentFOld = false;
        }
        return _segmentF;
    }

    KSLineSegment<double> _segment;
    // The segment narrowed once for the single-precision box tests; inside a static geometry
    // it reaches a little beyond the hit so far, so that rounding cuts off no box that
    // holds a hit as near.
    KSLineSegment<float> _segmentF;
    // Set when a hit has moved the reach and _segmentF is not made again yet: the packed
    // walk does not read it, so only the linked walk makes it.
    bool _segmentFStale = false;
    // Set outside a static geometry when _segment has changed and _segmentF is not made
    // from it yet (see narrowedSegment).
    bool _segmentFOld = false;
    // The segment at the static geometry's entry (set there), and the hit so far along it.
    KSLineSegment<double> _query;
    KSLineSegment<float> _queryF;
    // The inverse of the query's direction for the packed walk's box tests, set at the walk's
    // start: kept here, where the lane tests read it at each box.
    alignas(16) float _inverse[4];
    double _bestT = std::numeric_limits<double>::infinity();
    // The best hit's key (none before the first), in the packed keys or in _keys.
    const TriangleKey* _bestKey = nullptr;
    TriangleKey _keys[2]{};
    unsigned _keyInUse = 0;
    // How far beyond the hit, as a part of the query, boxes are still tested; below 0 until
    // reachT() first works it out after a hit in this static geometry.
    double _reachPad = -1.0;
    double _time;
    bool _makeNormal;
    KSVec3<double> _normal;
    KSVec3<double> _linearVelocity;
    KSVec3<double> _angularVelocity;
    const BVHMaterial* _material = nullptr;
    uint32_t _id = 0;
    bool _haveHit = false;
};

} // namespace keelson
