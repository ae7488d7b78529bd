#include "src/FDM/groundcache.hpp"

#include "src/FDM/capsule_axis.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/tile_branch.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/math/triangle.hpp"
#include "keelson/scene/collision/bvh_intersect.hpp"
#include "keelson/scene/collision/bvh_line_segment_visitor.hpp"
#include "keelson/scene/collision/bvh_nearest_point_visitor.hpp"
#include "keelson/scene/collision/bvh_static.hpp"
#include "keelson/scene/collision/bvh_subtree_collector.hpp"
#include "keelson/scene/collision/bvh_transform.hpp"
#include "keelson/scene/model/osg_math.hpp"
#include "keelson/scene/model/scene_user_data.hpp"
#include "keelson/structure/subsystem_membership.hpp"

#include <osg/Camera>
#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/Transform>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <typeinfo>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace keelson;

namespace {

// A vector turned back by `turn`, in one copy: a refill over a moving body turns three
// (the centre at the interval's start and end, the down vector), each some seventy
// instructions of straight-line arithmetic run once a refill, and a refill's code is larger
// than the first-level instruction cache; inlined at each use they take three times the
// room in it.
[[gnu::noinline]] KSVec3<double> turnedBack(const KSQuat<double>& turn, const KSVec3<double>& v)
{
    return turn.rotateBack(v);
}

// Moves a body-frame vector by the body's rotation over dt seconds.
KSVec3<double> rotateBackBy(const KSVec3<double>& omega, double dt, const KSVec3<double>& v)
{
    return turnedBack(KSQuat<double>::fromAngleAxis(omega * dt), v);
}

// ---- Visitors of the local tree -------------------------------------------------------------

class BodyFinder : public BVHVisitor
{
public:
    BodyFinder(uint32_t id, double t) : _id(id), _time(t) {}

    void apply(const BVHStaticTriangle&, const BVHStaticData&) override {}
    void apply(const BVHStaticBinary&, const BVHStaticData&) override {}
    void apply(BVHStaticGeometry&) override {}
    void apply(BVHLineGeometry&) override {}
    void apply(BVHPageNode& node) override { apply(static_cast<BVHGroup&>(node)); }
    void apply(BVHGroup& node) override
    {
        if (!_found)
            node.traverse(*this);
    }
    void apply(BVHMotionTransform& node) override
    {
        if (_found)
            return;
        if (node.getId() == _id)
            _found = true;
        else
            node.traverse(*this);
        if (!_found)
            return;
        const KSVec3<double> p = _bodyToWorld.xformPt(KSVec3<double>());
        _linearVelocity += node.getLinearVelocity() + node.getAngularVelocity().cross(p);
        _angularVelocity += node.getAngularVelocity();
        const KSMatrix4<double> toWorld = node.getToWorldTransform(_time);
        _linearVelocity = toWorld.xformVec(_linearVelocity);
        _angularVelocity = toWorld.xformVec(_angularVelocity);
        _bodyToWorld = toWorld * _bodyToWorld;
    }
    void apply(BVHTransform& node) override
    {
        if (_found)
            return;
        node.traverse(*this);
        if (!_found)
            return;
        _linearVelocity = node.vecToWorld(_linearVelocity);
        _angularVelocity = node.vecToWorld(_angularVelocity);
        _bodyToWorld = node.getToWorldTransform() * _bodyToWorld;
    }

    uint32_t _id;
    double _time;
    KSMatrix4<double> _bodyToWorld;
    KSVec3<double> _linearVelocity;
    KSVec3<double> _angularVelocity;
    bool _found = false;
};

// Shared by the catapult and wire searches: the line found, in the frame being visited, and
// how it moves.
struct FoundLine {
    KSLineSegment<double> segment;
    KSVec3<double> linearVelocity;
    KSVec3<double> angularVelocity;

    void take(const BVHLineGeometry& node)
    {
        segment = KSLineSegment<double>(node.getLineSegment());
        linearVelocity = KSVec3<double>();
        angularVelocity = KSVec3<double>();
    }
    void toWorld(const KSMatrix4<double>& m)
    {
        segment = segment.transform(m);
        linearVelocity = m.xformVec(linearVelocity);
        angularVelocity = m.xformVec(angularVelocity);
    }
    void moveWith(const BVHMotionTransform& node, double t)
    {
        linearVelocity += node.getLinearVelocityAt(segment.getStart());
        angularVelocity += node.getAngularVelocity();
        toWorld(node.getToWorldTransform(t));
    }
    void ends(KSVec3<double> end[2], KSVec3<double> vel[2]) const
    {
        end[0] = segment.getStart();
        end[1] = segment.getEnd();
        vel[0] = linearVelocity;
        vel[1] = linearVelocity + angularVelocity.cross(segment.getDirection());
    }
};

class CatapultFinder : public BVHVisitor
{
public:
    CatapultFinder(const KSSphere<double>& sphere, double t) : _sphere(sphere), _time(t) {}

    void apply(const BVHStaticTriangle&, const BVHStaticData&) override {}
    void apply(const BVHStaticBinary&, const BVHStaticData&) override {}
    void apply(BVHStaticGeometry&) override {}
    void apply(BVHPageNode& node) override { apply(static_cast<BVHGroup&>(node)); }
    void apply(BVHGroup& node) override
    {
        if (intersects(_sphere, node.getBoundingSphere()))
            node.traverse(*this);
    }
    void apply(BVHLineGeometry& node) override
    {
        if (node.getType() != BVHLineGeometry::CarrierCatapult)
            return;
        const KSLineSegment<double> segment(node.getLineSegment());
        if (!ksSegmentMeetsSphere(segment, _sphere))
            return;
        _line.take(node);
        _haveSegment = true;
        _sphere.setRadius(std::sqrt(segment.sqrDistance(_sphere.getCenter())));
    }
    void apply(BVHTransform& node) override
    {
        if (!intersects(_sphere, node.getBoundingSphere()))
            return;
        const KSSphere<double> kept = _sphere;
        const bool keptHave = _haveSegment;
        _sphere = node.sphereToLocal(_sphere);
        _haveSegment = false;
        node.traverse(*this);
        if (_haveSegment)
            _line.toWorld(node.getToWorldTransform());
        _haveSegment = _haveSegment || keptHave;
        _sphere.setCenter(kept.getCenter());
    }
    void apply(BVHMotionTransform& node) override
    {
        if (!intersects(_sphere, node.getBoundingSphere()))
            return;
        const KSSphere<double> kept = _sphere;
        const bool keptHave = _haveSegment;
        _sphere = node.sphereToLocal(_sphere, _time);
        _haveSegment = false;
        node.traverse(*this);
        if (_haveSegment)
            _line.moveWith(node, _time);
        _haveSegment = _haveSegment || keptHave;
        _sphere.setCenter(kept.getCenter());
    }

    KSSphere<double> _sphere;
    double _time;
    FoundLine _line;
    bool _haveSegment = false;
};

class WireFinder : public BVHVisitor
{
public:
    WireFinder(const BVHLineGeometry* wire, double t) : _wire(wire), _time(t) {}

    void apply(const BVHStaticTriangle&, const BVHStaticData&) override {}
    void apply(const BVHStaticBinary&, const BVHStaticData&) override {}
    void apply(BVHStaticGeometry&) override {}
    void apply(BVHPageNode& node) override { apply(static_cast<BVHGroup&>(node)); }
    void apply(BVHGroup& node) override
    {
        if (!_found)
            node.traverse(*this);
    }
    void apply(BVHLineGeometry& node) override
    {
        if (_found || &node != _wire || node.getType() != BVHLineGeometry::CarrierWire)
            return;
        _line.take(node);
        _found = true;
    }
    void apply(BVHTransform& node) override
    {
        if (_found)
            return;
        node.traverse(*this);
        if (_found)
            _line.toWorld(node.getToWorldTransform());
    }
    void apply(BVHMotionTransform& node) override
    {
        if (_found)
            return;
        node.traverse(*this);
        if (_found)
            _line.moveWith(node, _time);
    }

    const BVHLineGeometry* _wire;
    double _time;
    FoundLine _line;
    bool _found = false;
};

class WireIntersector : public BVHVisitor
{
public:
    WireIntersector(const KSTriangle<double>& a, const KSTriangle<double>& b, double t) : _tri{a, b}, _time(t) {}

    void apply(const BVHStaticTriangle&, const BVHStaticData&) override {}
    void apply(const BVHStaticBinary&, const BVHStaticData&) override {}
    void apply(BVHStaticGeometry&) override {}
    void apply(BVHPageNode& node) override { apply(static_cast<BVHGroup&>(node)); }
    void apply(BVHGroup& node) override
    {
        if (!_wire && meets(node.getBoundingSphere()))
            node.traverse(*this);
    }
    void apply(BVHLineGeometry& node) override
    {
        if (_wire || node.getType() != BVHLineGeometry::CarrierWire)
            return;
        const KSLineSegment<double> segment(node.getLineSegment());
        KSVec3<double> hit;
        if (!_tri[0].intersects(segment, hit, 0.0) && !_tri[1].intersects(segment, hit, 0.0))
            return;
        _wire = &node;
        _line.take(node);
    }
    void apply(BVHTransform& node) override
    {
        if (_wire || !meets(node.getBoundingSphere()))
            return;
        visitInFrame(node, node.getToLocalTransform());
        if (_wire)
            _line.toWorld(node.getToWorldTransform());
    }
    void apply(BVHMotionTransform& node) override
    {
        if (_wire || !meets(node.getBoundingSphere()))
            return;
        visitInFrame(node, node.getToLocalTransform(_time));
        if (_wire)
            _line.moveWith(node, _time);
    }

    const BVHLineGeometry* _wire = nullptr;
    FoundLine _line;

private:
    bool meets(const KSSphere<double>& s) const
    {
        if (s.empty())
            return false;
        for (const KSTriangle<double>& t : _tri)
            if ((t.closestPoint(s.getCenter()) - s.getCenter()).length2() <= s.getRadius2())
                return true;
        return false;
    }
    void visitInFrame(BVHGroup& node, const KSMatrix4<double>& toLocal)
    {
        const KSTriangle<double> kept[2] = {_tri[0], _tri[1]};
        for (KSTriangle<double>& t : _tri)
            t = KSTriangle<double>(toLocal.xformPt(t.getVertex(0)), toLocal.xformPt(t.getVertex(1)),
                                   toLocal.xformPt(t.getVertex(2)));
        node.traverse(*this);
        _tri[0] = kept[0];
        _tri[1] = kept[1];
    }

    KSTriangle<double> _tri[2];
    double _time;
};

// Whether a segment may meet a static tree's box (`grown`: already grown as the segment
// queries grow it for rounding): a separating-axis test in double precision against it grown
// by a centimetre more, so that no box the tree's own walk would enter is passed over.
bool segmentMayMeetBox(const KSLineSegment<double>& segment, const KSBox<float>& grown)
{
    if (grown.empty())
        return false;
    const KSVec3<double> lo(grown.getMin()), hi(grown.getMax());
    const KSVec3<double> e = (hi - lo) * 0.5 + KSVec3<double>(0.01, 0.01, 0.01);
    return ksSegmentMeetsBox((lo + hi) * 0.5, e, segment);
}

// Writes an osg matrix over a matrix of the cache's form (osg's row vectors are its column
// vectors), without making a new one: a new matrix is first set to the identity.
void assignFromOsg(KSMatrix4<double>& to, const osg::Matrixd& m)
{
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            to(row, col) = m(col, row);
}

} // namespace

// ---- The fill ------------------------------------------------------------------------------

// Walks the scene inside the capsule from the fill sphere down to the ground found so far,
// collecting the parts of each node's hierarchy that meet the sphere and probing each for
// the ground below the centre. Transforms are entered with the centre and down vector in
// their frame; a moving body's sphere grows to cover its travel over the interval.
class AVGroundCache::CacheFill : public osg::NodeVisitor
{
public:
    // One fill serves every refill of its cache (set up by start()), so that a refill makes
    // no visitor and no node path anew. `bodyCopy` is the cache's copy of a moving body (see
    // BVHMotionTransform::copyAgain()).
    explicit CacheFill(KSSharedPtr<BVHMotionTransform>& bodyCopy)
        : osg::NodeVisitor(osg::NodeVisitor::NODE_VISITOR, osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN),
          _bodyCopy(bodyCopy)
    {
        setTraversalMask(1);
        // Room for the usual depth of the scene at once, rather than growing step by step.
        _nodePath.reserve(16);
    }

    // elevation is the centre's height above the ellipsoid (the caller has it already).
    void start(const KSVec3<double>& center, double elevation, const KSVec3<double>& down, double radius,
               double startTime, double endTime)
    {
        _center = center;
        _down = down;
        _radius = radius;
        _startTime = startTime;
        _endTime = endTime;
        _collector.setSphere(KSSphere<double>());
        // Each refill is a round of the collector's: the parts of the trees' leaves the last
        // refill kept in part (a deck's, around an aircraft that moved a little) are kept
        // again without being made again.
        _collector.startRound();
        // What a walk that did not finish left collected (a walk that finishes hands all of
        // it over in takeBVHNode()).
        if (_collector.haveNodes())
            _collector.clearNodes();
        _sceneryDepth = elevation + 9999;
        _material = nullptr;
        _haveHit = false;
        _nodePath.clear();
    }

    // The tree collected by the last walk; the fill keeps no reference to it.
    KSSharedPtr<BVHNode> takeBVHNode()
    {
        if (!_collector.haveNodes())
            return {};
        return _collector.takeNode(); // keeping the list's room for the next refill
    }

    void apply(osg::Node& node) override
    {
        if (testBoundingSphere(node.getBound()))
            addBoundingVolume(node);
    }
    void apply(osg::Group& group) override { visitGroup(group); }
    void apply(osg::Transform& transform) override { handleTransform(transform); }
    void apply(osg::Camera& camera) override
    {
        // Only a camera drawn inside its parent's pass belongs to the world.
        if (camera.getRenderOrder() == osg::Camera::NESTED_RENDER)
            handleTransform(camera);
    }

    // The walk of the scene from its root, as root.accept() would enter it; a plain root
    // (or the terrain branch) is entered without the two virtual calls.
    void walkScene(osg::Group& root)
    {
        const std::type_info& type = typeid(root);
        if (&type != &typeid(osg::Group) && &type != &typeid(AVTileBranch)) {
            root.accept(*this);
            return;
        }
        if (!validNodeMask(root))
            return;
        pushOntoNodePath(&root);
        visitGroup(root);
        popFromNodePath();
    }

    bool getHaveHit() const { return _haveHit; }
    const KSVec3<double>& getSceneryHit() const { return _sceneryHit; }
    const BVHMaterial* getMaterial() const { return _material; }

private:
    // A level of the collected lists: what the nodes below a group or a frame give is
    // gathered apart from what came before, and joined to it when the level closes. Most
    // levels of a refill find nothing, and most come before anything was collected; such a
    // level leaves the collector as it was without moving a list (the list saved for an
    // empty one is as empty).
    class CollectedLevel
    {
    public:
        explicit CollectedLevel(BVHSubTreeCollector& collector) : _collector(collector)
        {
            if (_collector.haveNodes())
                _collector.pushNodeList(_saved);
        }
        CollectedLevel(const CollectedLevel&) = delete;
        CollectedLevel& operator=(const CollectedLevel&) = delete;
        /// Whether the nodes below gave something.
        bool gave() const { return _collector.haveNodes(); }
        /// Joins what was collected (one node as itself, several under a new group).
        void close()
        {
            if (!_saved.empty() || _collector.haveNodes())
                _collector.popNodeList(_saved);
        }
        /// Joins what was collected under `group`; only where the nodes below gave something.
        void close(BVHGroup* group) { _collector.popNodeList(_saved, group); }
        /// The same, handing the handle's reference on to the collected list (no count changes
        /// on the way: each is a locked operation).
        void close(KSSharedPtr<BVHGroup>&& group) { _collector.popNodeList(_saved, std::move(group)); }

    private:
        BVHSubTreeCollector& _collector;
        BVHSubTreeCollector::NodeList _saved;
    };

    void visitGroup(osg::Group& group)
    {
        // A group without children (a tile's holder of its tree) collects at most one node,
        // which needs no list of its own. When that node is a static tree, the tests of its
        // root box are as tight as the group's bound, so the bound is not tested first.
        const unsigned numChildren = group.getNumChildren();
        if (numChildren == 0) {
            BVHNode* bvhNode = bvhNodeOf(group);
            if (bvhNode && (rootBoxOf(*bvhNode) || testBoundingSphere(group.getBound())))
                addBoundingVolume(*bvhNode);
            return;
        }
        if (!testBoundingSphere(group.getBound()))
            return;
        CollectedLevel level(_collector);
        const std::type_info& type = typeid(group);
        if (&type == &typeid(AVTileBranch))
            addTiles(static_cast<AVTileBranch&>(group));
        else if (&type == &typeid(osg::Group))
            traverseChildren(group, numChildren);
        else
            traverse(group);
        addBoundingVolume(group);
        level.close();
    }

    // The children of a plain group, as its traverse() enters them; a child that is itself a
    // plain group or the terrain branch is entered as its accept() would enter it (mask,
    // node path, apply), without the two virtual calls. The scene's root and its branches
    // are such groups.
    void traverseChildren(osg::Group& group, unsigned numChildren)
    {
        for (unsigned i = 0; i < numChildren; ++i) {
            osg::Node* child = group.getChild(i);
            const std::type_info& type = typeid(*child);
            if (&type != &typeid(osg::Group) && &type != &typeid(AVTileBranch)) {
                child->accept(*this);
                continue;
            }
            // A plain group that holds nothing (a branch no model is placed in yet) gives
            // nothing whatever its mask: the walk into it would find no child and no tree.
            if (&type == &typeid(osg::Group) && !child->getUserDataContainer()
                && static_cast<osg::Group&>(*child).osg::Group::getNumChildren() == 0)
                continue;
            if (!validNodeMask(*child))
                continue;
            pushOntoNodePath(child);
            visitGroup(static_cast<osg::Group&>(*child));
            popFromNodePath();
        }
    }

    // The capsule's axis, from the centre down to the ground found so far.
    KSLineSegment<double> capsuleAxis() const { return {_center, _center + _down * _sceneryDepth}; }

    bool testBoundingSphere(const osg::BoundingSphere& bound) const
    {
        const KSSphere<double> sphere = ksFromOsg(bound);
        if (sphere.empty())
            return false;
        const double r = sphere.getRadius() + _radius;
        return capsuleAxis().sqrDistance(sphere.getCenter()) <= r * r;
    }

    // The collision tree a node of the scene holds, if any. Nearly every user data of the
    // scenery is the scene's own, told by its type without a cast that walks the hierarchy.
    static BVHNode* bvhNodeOf(osg::Node& node)
    {
        KSSceneUserData* userData = sceneUserDataOf(node);
        return userData ? userData->getBVHNode() : nullptr;
    }

    // The scene's user data of a node, if any, told by its type without a cast that walks
    // the hierarchy where it is the scene's own (nearly every one of the scenery).
    static KSSceneUserData* sceneUserDataOf(osg::Node& node)
    {
        // A node's user data lives in its container: most groups above the trees have none.
        if (!node.getUserDataContainer())
            return nullptr;
        osg::Referenced* data = node.getUserData();
        if (!data)
            return nullptr;
        return typeid(*data) == typeid(KSSceneUserData) ? static_cast<KSSceneUserData*>(data)
                                                         : dynamic_cast<KSSceneUserData*>(data);
    }

    // The root box of a whole static tree, whose bound sphere is loose about a flat tile.
    static const KSBox<float>* rootBoxOf(const BVHNode& bvhNode) { return AVTileBranch::rootBoxOf(bvhNode); }

    void addBoundingVolume(osg::Node& node)
    {
        if (BVHNode* bvhNode = bvhNodeOf(node))
            addBoundingVolume(*bvhNode);
    }

    void addBoundingVolume(BVHNode& bvhNode)
    {
        const KSLineSegment<double> probe(_center + _down * _radius, _center + _down * _sceneryDepth);
        const KSSphere<double> sphere(_center, _radius);
        bool probeMayHit = true, sphereMayMeet = true;
        // A static tree's root box tells at once whether the probe or the sphere can find
        // anything in it. Where tiles meet, a sphere reaches several tiles' bounds but the
        // probe lies over one of them, and a sphere above the terrain meets none.
        const KSBox<float>* box = rootBoxOf(bvhNode);
        if (box) {
            // The packed form's box of its leaves' grown boxes where it is made: the root box
            // grown as a box of a tile's size grows reaches metres into the tiles beside it,
            // whose probes would then walk this tile along its edge for nothing.
            const BVHStaticPacked* packed = static_cast<const BVHStaticGeometry&>(bvhNode).getPackedIfMade();
            probeMayHit = segmentMayMeetBox(probe, AVTileBranch::segmentBox(packed, *box));
            sphereMayMeet = intersects(*box, sphere);
            if (!probeMayHit && !sphereMayMeet)
                return;
        }
        walkTree(bvhNode, box != nullptr, probe, sphere, probeMayHit, sphereMayMeet);
    }

    // A static tree of a listed tile the refill entered, its packed form made. The probe
    // nearly always lies over such a tile (where tiles meet, those beside the one below are
    // turned away by their cull boxes first), so its walk starts without the probe's box
    // test, which only spares a walk that would find nothing.
    void addListedStaticTree(BVHStaticGeometry& tree, const KSBox<float>& box)
    {
        const KSLineSegment<double> probe(_center + _down * _radius, _center + _down * _sceneryDepth);
        const KSSphere<double> sphere(_center, _radius);
        walkTree(tree, true, probe, sphere, true, intersects(box, sphere));
    }

    // The probe's walk of a tree and the sphere's, where its tests let them.
    void walkTree(BVHNode& bvhNode, bool isStatic, const KSLineSegment<double>& probe, const KSSphere<double>& sphere,
                  bool probeMayHit, bool sphereMayMeet)
    {
        // Look for the ground below the centre first: it shortens the capsule for
        // everything visited later.
        // A static tree (the tiles' trees are) is handed to the visitors straight, without
        // the tree's accept() between.
        if (probeMayHit) {
            // The probe answers the ground's point and material; the normal below is
            // answered later from the cache's own tree.
            BVHLineSegmentVisitor lineSegmentVisitor(probe, _startTime, BVHLineSegmentVisitor::Normal::Unmade);
            if (isStatic)
                lineSegmentVisitor.apply(static_cast<BVHStaticGeometry&>(bvhNode));
            else
                bvhNode.accept(lineSegmentVisitor);
            if (!lineSegmentVisitor.empty()) {
                _sceneryHit = lineSegmentVisitor.getPoint();
                _material = lineSegmentVisitor.getMaterial();
                _sceneryDepth = std::max(_radius, _down.dot(_sceneryHit - _center));
                _haveHit = true;
            }
        }
        if (sphereMayMeet) {
            _collector.setSphere(sphere);
            if (isStatic)
                _collector.apply(static_cast<BVHStaticGeometry&>(bvhNode));
            else
                bvhNode.accept(_collector);
        }
    }

    // The tiles of a branch from its list of their trees: only a tile the branch cannot list
    // is walked.
    // A tile's bound against the capsule, as testBoundingSphere() tests it, most of those out
    // of reach told without a division.
    bool testTileBound(const osg::BoundingSphere& bound, const AVCapsuleAxis& axis) const
    {
        if (!bound.valid())
            return false;
        return axis.reaches({bound.center().x(), bound.center().y(), bound.center().z()},
                            double(bound.radius()) + _radius);
    }

    // The fill's sphere and probe as boxes in a tile branch's cull frame: a tile whose cull
    // box meets neither is one whose trees' own tests would turn both away. Made anew by
    // start() for each refill that uses it (most refills over one tile do not).
    // The boxes are rounded to the nearest float, not outwards: a cull box is rounded outwards
    // by a relative 1e-6 (AVTileBranch::floatDown), of which its own rounding to single
    // precision takes back at most 6e-8, and a box it is apart from after this rounding (by
    // at most 6e-8 of a coordinate no larger than the cull box's there) is apart from it
    // before.
    //
    // A refill over a steady branch that turned tiles away also tests each of them against
    // both boxes grown by a margin (kGrowth), as start() made them, for as long as those turn
    // them away too; where they turn away every one (a tight pass), the pass is kept: the
    // terms it was made from and the tiles it let through. The next refill over the branch,
    // while its cull stamp stays, moves each face of both boxes by no more than its centre,
    // down vector, radius and depth moved (the cull frame is rigid); where that is less than
    // the margin, its boxes lie within the kept grown ones, every tile those turned away is
    // turned away by its own, and it enters the tiles the pass let through without making
    // the boxes at all (one its boxes would turn away is turned away by its trees' tests).
    // Refills follow the aircraft a few metres at a time, and the tiles beside the one below
    // lie farther off than the margin but where it flies along their edge.
    class TileCull
    {
    public:
        void start(const KSMatrix4<double>& toCull, const KSVec3<double>& center, const KSVec3<double>& down,
                   double radius, double depth)
        {
            const double r = radius * (1 + 1e-6);
#if defined(__SSE2__)
            // The centre and the down vector in the cull frame, two rows at a time (the
            // matrix is held by columns); the fourth row of an affine map gives a zero lane.
            const double* m = toCull.data();
            const __m128d cx = _mm_set1_pd(center[0]), cy = _mm_set1_pd(center[1]), cz = _mm_set1_pd(center[2]);
            const __m128d dx = _mm_set1_pd(down[0]), dy = _mm_set1_pd(down[1]), dz = _mm_set1_pd(down[2]);
            const __m128d m0 = _mm_loadu_pd(m), m1 = _mm_loadu_pd(m + 4), m2 = _mm_loadu_pd(m + 8);
            const __m128d n0 = _mm_load_sd(m + 2), n1 = _mm_load_sd(m + 6), n2 = _mm_load_sd(m + 10);
            _center[0] = _mm_add_pd(_mm_add_pd(_mm_mul_pd(m0, cx), _mm_mul_pd(m1, cy)),
                                    _mm_add_pd(_mm_mul_pd(m2, cz), _mm_loadu_pd(m + 12)));
            _center[1] = _mm_add_sd(_mm_add_sd(_mm_mul_sd(n0, cx), _mm_mul_sd(n1, cy)),
                                    _mm_add_sd(_mm_mul_sd(n2, cz), _mm_load_sd(m + 14)));
            _down[0] = _mm_add_pd(_mm_add_pd(_mm_mul_pd(m0, dx), _mm_mul_pd(m1, dy)), _mm_mul_pd(m2, dz));
            _down[1] = _mm_add_sd(_mm_add_sd(_mm_mul_sd(n0, dx), _mm_mul_sd(n1, dy)), _mm_mul_sd(n2, dz));
            // A position that is not finite, or lies beyond the floats' range, turns nothing
            // away (and is not rounded to a float).
            const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
            __m128d far = _mm_max_pd(_mm_and_pd(_center[0], magnitude), _mm_and_pd(_center[1], magnitude));
            far = _mm_max_sd(_mm_max_sd(far, _mm_unpackhi_pd(far, far)), _mm_set_sd(std::max(r, std::fabs(depth))));
            _far = _mm_cvtsd_f64(far);
            _usable = _far < 1e30;
            if (!_usable)
                return;
            const __m128d rr = _mm_set1_pd(r);
            _mm_store_ps(_sphereLo, _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(_center[0], rr)),
                                                  _mm_cvtpd_ps(_mm_sub_pd(_center[1], rr))));
            _mm_store_ps(_sphereHi, _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(_center[0], rr)),
                                                  _mm_cvtpd_ps(_mm_add_pd(_center[1], rr))));
#else
            const KSVec3<double> c = toCull.xformPt(center), d = toCull.xformVec(down);
            // A position that is not finite, or lies beyond the floats' range, turns nothing
            // away (and is not rounded to a float).
            _far = std::max({std::fabs(c[0]), std::fabs(c[1]), std::fabs(c[2]), r, std::fabs(depth)});
            _usable = _far < 1e30;
            if (!_usable)
                return;
            for (int i = 0; i < 3; ++i) {
                _center[i] = c[i];
                _down[i] = d[i];
                _sphereLo[i] = float(c[i] - r);
                _sphereHi[i] = float(c[i] + r);
            }
#endif
            _radius = radius;
            setDepth(depth);
            // The boxes grown by the margin in single precision: by more than the margin, so
            // that their rounding (each within 6e-8 of a face, or of the margin) leaves them
            // holding the boxes grown exactly.
            const float grow = float(kGrowth + 1e-6 * (3 * _far + kGrowth));
            for (int i = 0; i < 3; ++i) {
                _grownSphereLo[i] = _sphereLo[i] - grow;
                _grownSphereHi[i] = _sphereHi[i] + grow;
                _grownProbeLo[i] = _probeLo[i] - grow;
                _grownProbeHi[i] = _probeHi[i] + grow;
            }
        }
        bool usable() const { return _usable; }
        // The probe from the sphere's bottom down to the ground found so far.
        void setDepth(double depth) { probeBox(depth, _probeLo, _probeHi); }
        // Apart along some axis from the sphere's box and from the probe's.
        bool turnsAway(const AVTileBranch::Cull& cull) const
        {
            return turnsAway(cull, _sphereLo, _sphereHi, _probeLo, _probeHi);
        }
        // The same of both boxes grown by the margin, the probe's as start() made it.
        bool turnsAwayGrown(const AVTileBranch::Cull& cull) const
        {
            return turnsAway(cull, _grownSphereLo, _grownSphereHi, _grownProbeLo, _grownProbeHi);
        }

        // Whether the kept pass stands for a refill from these terms (in the branch's frame)
        // over the branch with this stamp: every face of its boxes moves less than the margin.
        bool stands(uint64_t stamp, const KSVec3<double>& center, const KSVec3<double>& down, double radius,
                    double depth) const
        {
            if (stamp != _keptStamp)
                return false;
            const double shift = (center - _keptCenter).length2();
            if (!(shift < _keptRoom * _keptRoom))
                return false;
            const double moved = std::sqrt(shift)
                                 + std::sqrt((down - _keptDown).length2()) * std::max(std::fabs(radius), std::fabs(depth))
                                 + _keptReach * (std::fabs(radius - _keptRadius) + std::fabs(depth - _keptDepth));
            return moved * (1 + 1e-5) < _keptRoom;
        }
        // The tiles the kept pass let through.
        uint64_t entered() const { return _entered; }
        // Keeps a pass start() began for a refill from these terms (in the branch's frame)
        // over the branch with this stamp, which let through the tiles `entered` (bit i for
        // tile i), where it is `tight`; else keeps none.
        void keep(bool tight, uint64_t stamp, const KSVec3<double>& center, const KSVec3<double>& down,
                  double radius, double depth, uint64_t entered)
        {
            // The margin less the rounding of the faces to floats and of the terms in double
            // precision, which grow with the coordinates.
            _keptRoom = kGrowth * (1 - 1e-6) - 1e-6 * (3 * _far + 1);
            _keptStamp = tight && _usable && _far < 1e25 && _keptRoom > 0 ? stamp : 0;
            if (_keptStamp == 0)
                return;
            _keptCenter = center;
            _keptDown = down;
            _keptRadius = radius;
            _keptDepth = depth;
            _keptReach = down.length() + 1;
            _entered = entered;
        }
        void forget() { _keptStamp = 0; }

    private:
        // The margin, in metres, by which a pass's boxes are grown for the refills after it:
        // a few seconds of flight, and less than the tiles' size.
        static constexpr double kGrowth = 100;

        static bool turnsAway(const AVTileBranch::Cull& cull, const float* sphereLo, const float* sphereHi,
                              const float* probeLo, const float* probeHi)
        {
#if defined(__SSE2__)
            const __m128 lo = _mm_load_ps(cull.lo), hi = _mm_load_ps(cull.hi);
            const int sphere = _mm_movemask_ps(
                _mm_or_ps(_mm_cmpgt_ps(lo, _mm_load_ps(sphereHi)), _mm_cmplt_ps(hi, _mm_load_ps(sphereLo))));
            const int probe = _mm_movemask_ps(
                _mm_or_ps(_mm_cmpgt_ps(lo, _mm_load_ps(probeHi)), _mm_cmplt_ps(hi, _mm_load_ps(probeLo))));
            return (sphere & 7) != 0 && (probe & 7) != 0;
#else
            bool sphere = false, probe = false;
            for (int i = 0; i < 3; ++i) {
                sphere = sphere || cull.lo[i] > sphereHi[i] || cull.hi[i] < sphereLo[i];
                probe = probe || cull.lo[i] > probeHi[i] || cull.hi[i] < probeLo[i];
            }
            return sphere && probe;
#endif
        }
        // The probe's box down to `depth`.
        void probeBox(double depth, float* lo, float* hi) const
        {
#if defined(__SSE2__)
            const __m128d top = _mm_set1_pd(_radius), bottom = _mm_set1_pd(depth);
            const __m128d t0 = _mm_add_pd(_center[0], _mm_mul_pd(_down[0], top));
            const __m128d t1 = _mm_add_pd(_center[1], _mm_mul_pd(_down[1], top));
            const __m128d b0 = _mm_add_pd(_center[0], _mm_mul_pd(_down[0], bottom));
            const __m128d b1 = _mm_add_pd(_center[1], _mm_mul_pd(_down[1], bottom));
            _mm_store_ps(lo, _mm_movelh_ps(_mm_cvtpd_ps(_mm_min_pd(t0, b0)), _mm_cvtpd_ps(_mm_min_pd(t1, b1))));
            _mm_store_ps(hi, _mm_movelh_ps(_mm_cvtpd_ps(_mm_max_pd(t0, b0)), _mm_cvtpd_ps(_mm_max_pd(t1, b1))));
#else
            for (int i = 0; i < 3; ++i) {
                const double top = _center[i] + _down[i] * _radius, bottom = _center[i] + _down[i] * depth;
                lo[i] = float(std::min(top, bottom));
                hi[i] = float(std::max(top, bottom));
            }
#endif
        }

#if defined(__SSE2__)
        __m128d _center[2] = {}, _down[2] = {}; // x and y, then z and a zero
#else
        double _center[3] = {}, _down[3] = {};
#endif
        double _radius = 0;
        double _far = 0;
        bool _usable = false;
        // Rounded to single precision; the fourth lanes stay zero.
        alignas(16) float _sphereLo[4] = {}, _sphereHi[4] = {}, _probeLo[4] = {}, _probeHi[4] = {};
        alignas(16) float _grownSphereLo[4] = {}, _grownSphereHi[4] = {}, _grownProbeLo[4] = {}, _grownProbeHi[4] = {};
        // The kept pass (see above); a stamp of zero keeps none.
        uint64_t _keptStamp = 0;
        KSVec3<double> _keptCenter, _keptDown;
        double _keptRadius = 0, _keptDepth = 0, _keptReach = 0, _keptRoom = 0;
        uint64_t _entered = 0;
    };

    // The capsule's axis is made once for the tiles' bound tests, and again only where a tile
    // found the ground and so shortened it: most tiles are out of reach, tested and left.
    // Over several tiles the sphere and probe are taken into the branch's cull frame once,
    // and a tile its cull box turns away costs no bound test and no change of frame.
    class TileAxis
    {
    public:
        explicit TileAxis(const CacheFill& fill) : _depth(fill._sceneryDepth), _axis(fill.capsuleAxis()) {}
        const AVCapsuleAxis& axis() const { return _axis; }
        // Before a tile: whether one entered before it shortened the capsule (the axis is
        // then made again).
        bool follow(const CacheFill& fill)
        {
            if (fill._sceneryDepth == _depth)
                return false;
            _depth = fill._sceneryDepth;
            _axis = AVCapsuleAxis(fill.capsuleAxis());
            return true;
        }

    private:
        double _depth;
        AVCapsuleAxis _axis;
    };

    void addTiles(AVTileBranch& branch)
    {
        if (!branch.steady()) {
            lookAtTiles(branch);
            return;
        }
        // A kept pass that stands enters the tiles it let through, before the frame of the
        // whole pass is set up (see TileCull).
        std::vector<AVTileBranch::Tile>& tiles = branch.listedTiles();
        if (tiles.size() > 1 && _tileCull.stands(branch.cullStamp(), _center, _down, _radius, _sceneryDepth))
            addKeptTiles(tiles, branch, _tileCull.entered());
        else
            addSteadyTiles(tiles, branch);
    }

    // Tiles that stand as the branch's last whole look left them: each is listed, and only
    // its node mask is read, after its cull box.
    void addSteadyTiles(std::vector<AVTileBranch::Tile>& tiles, AVTileBranch& branch)
    {
        TileCull& cull = _tileCull;
        const size_t n = tiles.size();
        if (n == 1) {
            // One tile: nothing to cull.
            cull.forget();
            if (validNodeMask(*tiles[0].node))
                addListedTile(branch, tiles[0], TileAxis(*this).axis());
            return;
        }
        const uint64_t stamp = branch.cullStamp();
        TileAxis axis(*this);
        bool culling = false;
        if (n > 1) {
            cull.start(branch.cullToLocal(), _center, _down, _radius, _sceneryDepth);
            culling = cull.usable();
        }
        const KSVec3<double> center = _center, down = _down;
        const double radius = _radius, depth = _sceneryDepth;
        bool tight = n <= 64;
        uint64_t entered = 0;
        for (size_t i = 0; i < n; ++i) {
            AVTileBranch::Tile& tile = tiles[i];
            // The probe's box is made again only for a tile the one made before the capsule
            // was shortened lets through: the longer probe's box holds the shorter's, so a
            // tile it turns away the shorter's turns away too. The cull box lies in the list;
            // the node's mask is read only for a tile it lets through. A tile turned away is
            // tested against the grown boxes for as long as the pass is tight.
            if (culling && tile.cull.usable && cull.turnsAway(tile.cull)) {
                tight = tight && cull.turnsAwayGrown(tile.cull);
                continue;
            }
            entered |= i < 64 ? uint64_t(1) << i : 0;
            if (!validNodeMask(*tile.node))
                continue;
            if (axis.follow(*this) && culling) {
                cull.setDepth(_sceneryDepth);
                if (tile.cull.usable && cull.turnsAway(tile.cull))
                    continue;
            }
            addListedTile(branch, tile, axis.axis());
        }
        // A tile's cull box made again in the pass (once its tree is packed) leaves nothing
        // kept.
        if (culling)
            cull.keep(tight && stamp == branch.cullStamp(), stamp, center, down, radius, depth, entered);
        else
            cull.forget();
    }

    // The tiles a kept pass let through (bit i for tile i), in order, without their cull
    // boxes: the others are turned away still (see TileCull).
    [[gnu::noinline]] void addKeptTiles(std::vector<AVTileBranch::Tile>& tiles, AVTileBranch& branch,
                                        uint64_t entered)
    {
        TileAxis axis(*this);
        for (; entered != 0; entered &= entered - 1) {
            AVTileBranch::Tile& tile = tiles[size_t(std::countr_zero(entered))];
            if (!validNodeMask(*tile.node))
                continue;
            axis.follow(*this);
            addListedTile(branch, tile, axis.axis());
        }
    }

    // A look at every tile: the branch follows its children, and each tile in view is asked
    // whether its list stands (listed again first where it changed). A look that finds every
    // tile listed leaves the branch steady.
    [[gnu::noinline]] void lookAtTiles(AVTileBranch& branch)
    {
        const uint64_t look = branch.startLook();
        bool whole = true;
        TileAxis axis(*this);
        std::vector<AVTileBranch::Tile>& tiles = branch.tiles();
        // The cull terms are made at the first tile with a cull box: a tile is listed (and the
        // branch's cull frame chosen, once) in the loop, where it was not listed before.
        enum class Culling { Unmade, Made, Off };
        Culling culling = tiles.size() > 1 ? Culling::Unmade : Culling::Off;
        TileCull& cull = _tileCull;
        for (AVTileBranch::Tile& tile : tiles) {
            osg::Node& node = *tile.node;
            if (!validNodeMask(node)) {
                whole = false;
                continue;
            }
            if (axis.follow(*this) && culling == Culling::Made)
                cull.setDepth(_sceneryDepth);
            if (!branch.listed(tile)) {
                whole = false;
                node.accept(*this);
                continue;
            }
            whole = whole && tile.levels.empty();
            if (tile.cull.usable && culling != Culling::Off) {
                if (culling == Culling::Unmade) {
                    cull.start(branch.cullToLocal(), _center, _down, _radius, _sceneryDepth);
                    culling = cull.usable() ? Culling::Made : Culling::Off;
                }
                if (culling == Culling::Made && cull.turnsAway(tile.cull))
                    continue;
            }
            addListedTile(branch, tile, axis.axis());
        }
        branch.endLook(look, whole);
    }

    // A listed tile within reach of the capsule: its frames' trees.
    void addListedTile(AVTileBranch& branch, AVTileBranch::Tile& tile, const AVCapsuleAxis& axis)
    {
        if (!testTileBound(tile.node->getBound(), axis))
            return;
        for (const AVTileBranch::Frame& frame : tile.frames)
            addListedFrame(frame);
        if (!tile.cull.settled)
            branch.settleCull(tile);
    }

    // A listed tree: a static tree's root box culls it as closely as its holder's bound would.
    void addListedTree(const AVTileBranch::Tree& tree)
    {
        const KSBox<float>* box = rootBoxOf(*tree.node);
        if (box && static_cast<const BVHStaticGeometry&>(*tree.node).getPackedIfMade()) {
            addListedStaticTree(static_cast<BVHStaticGeometry&>(*tree.node), *box);
            return;
        }
        if (box || testBoundingSphere(tree.holder->getBound()))
            addBoundingVolume(*tree.node);
    }

    // The trees of one frame of a tile, gathered below one transform as a walk through that
    // frame's transforms would gather them.
    void addListedFrame(const AVTileBranch::Frame& frame)
    {
        if (frame.inBranchFrame) {
            for (const AVTileBranch::Tree& tree : frame.trees)
                addListedTree(tree);
            for (osg::Node* node : frame.walked)
                node->accept(*this);
            return;
        }
        const KSVec3<double> savedCenter = _center, savedDown = _down;
        const bool savedHaveHit = _haveHit;
        const BVHMaterial* savedMaterial = _material;
        _haveHit = false;
        _center = frame.toLocal.xformPt(_center);
        _down = frame.toLocal.xformVec(_down);

        CollectedLevel level(_collector);
        for (const AVTileBranch::Tree& tree : frame.trees)
            addListedTree(tree);
        for (osg::Node* node : frame.walked)
            node->accept(*this);
        if (level.gave()) {
            KSSharedPtr<BVHTransform> bvhTransform(new BVHTransform);
            bvhTransform->setTransform(*frame.transform);
            level.close(bvhTransform.get());
        } else {
            level.close();
        }
        if (_haveHit) {
            _sceneryHit = frame.toWorld.xformPt(_sceneryHit);
        } else {
            _material = savedMaterial;
            _haveHit = savedHaveHit;
        }
        _center = savedCenter;
        _down = savedDown;
    }

    void handleTransform(osg::Transform& transform)
    {
        if (transform.getReferenceFrame() != osg::Transform::RELATIVE_RF)
            return;
        if (!testBoundingSphere(transform.getBound()))
            return;
        // Most transforms of the scenery (each tile's frame) are matrix transforms: their
        // matrix and the inverse they keep, as the two calls below would give them, without
        // multiplying each into an identity.
        if (typeid(transform) == typeid(osg::MatrixTransform)) {
            const osg::MatrixTransform& matrixTransform = static_cast<const osg::MatrixTransform&>(transform);
            enterTransform(transform, matrixTransform.getInverseMatrix(), matrixTransform.getMatrix(), true);
            return;
        }
        osg::Matrixd inverseMatrix, toWorldMatrix;
        if (!transform.computeWorldToLocalMatrix(inverseMatrix, this)
            || !transform.computeLocalToWorldMatrix(toWorldMatrix, this))
            return;
        enterTransform(transform, inverseMatrix, toWorldMatrix, false);
    }

    // The walk below a transform, with the centre, the down vector and the sphere in its frame.
    // The matrix to the world is read only when the transform gave something or found the
    // ground: most tiles a refill enters give nothing.
    void enterTransform(osg::Transform& transform, const osg::Matrixd& inverseMatrix, const osg::Matrixd& toWorldMatrix,
                        bool matrixTransform)
    {
        assignFromOsg(_toLocal, inverseMatrix);
        const KSSceneUserData* userData = sceneUserDataOf(transform);
        const KSSceneUserData::Velocity* velocity = userData ? userData->getVelocity() : nullptr;

        const KSVec3<double> savedCenter = _center, savedDown = _down;
        const double savedRadius = _radius;
        const bool savedHaveHit = _haveHit;
        const BVHMaterial* savedMaterial = _material;
        _haveHit = false;

        _center = _toLocal.xformPt(_center);
        _down = _toLocal.xformVec(_down);
        if (velocity) {
            const double dtStart = velocity->referenceTime - _startTime;
            const double dtEnd = velocity->referenceTime - _endTime;
            const BodyTurns& turns = bodyTurns(velocity->angular, dtStart, dtEnd);
            // The centre and the down direction take the same turn to the interval's start.
            const KSVec3<double> startCenter = turnedBack(turns.start, _center + velocity->linear * dtStart);
            const KSVec3<double> endCenter = turnedBack(turns.end, _center + velocity->linear * dtEnd);
            _center = (startCenter + endCenter) * 0.5;
            _down = turnedBack(turns.start, _down);
            _radius += (startCenter - endCenter).length() * 0.5;
        }

        CollectedLevel level(_collector);
        if (BVHNode* bvhNode = userData ? userData->getBVHNode() : nullptr)
            addBoundingVolume(*bvhNode);
        // A matrix transform's children are entered as its traverse() would enter them.
        if (matrixTransform)
            traverseChildren(transform, transform.getNumChildren());
        else
            traverse(transform);

        // The matrix to the world is read where it is used: to take the hit back, and for a
        // fixed frame's copy (a moving body's frames are kept with the matrix they came from).
        const bool gave = level.gave();
        if (_haveHit || (gave && !velocity))
            assignFromOsg(_toWorld, toWorldMatrix);
        const KSMatrix4<double>& toWorld = _toWorld;
        if (gave) {
            if (velocity) {
                const BVHMotionTransform::Motion motion{velocity->linear, velocity->angular, velocity->referenceTime,
                                                        _startTime, _endTime, velocity->id};
                level.close(BVHMotionTransform::copyAgain(_bodyCopy, BVHMotionTransform::FrameOf{motionFrame(toWorldMatrix)},
                                                          motion));
            } else {
                KSSharedPtr<BVHTransform> bvhTransform(new BVHTransform);
                bvhTransform->setToWorldTransform(toWorld);
                level.close(std::move(bvhTransform));
            }
        } else {
            level.close();
        }

        if (_haveHit) {
            if (velocity) {
                const double dt = _startTime - velocity->referenceTime;
                _sceneryHit = rotateBackBy(velocity->angular, dt, _sceneryHit) + velocity->linear * dt;
            }
            _sceneryHit = toWorld.xformPt(_sceneryHit);
        } else {
            _material = savedMaterial;
            _haveHit = savedHaveHit;
        }

        _center = savedCenter;
        _down = savedDown;
        _radius = savedRadius;
    }

    // A moving body's matrices (to the world and back, and their amplifications) as its
    // copy's transform takes them: worked out again only where the scene's matrix to the
    // world is not, bit for bit, the one the last body found had (a deck's inverse at every
    // refill otherwise). The transform here holds nothing.
    const BVHMotionTransform& motionFrame(const osg::Matrixd& toWorld)
    {
        if (!_motionFrame || std::memcmp(_motionFrameFrom.ptr(), toWorld.ptr(), sizeof(double) * 16) != 0) {
            if (!_motionFrame)
                _motionFrame = new BVHMotionTransform;
            KSMatrix4<double> matrix;
            assignFromOsg(matrix, toWorld);
            _motionFrame->setToWorldTransform(matrix);
            _motionFrameFrom = toWorld;
        }
        return *_motionFrame;
    }

    // A moving body's turns over its offsets from the interval's start and end, as
    // fromAngleAxis() makes them: kept while the angular velocity and both offsets are the
    // same bit for bit as at the last body entered, as they stay from one refill to the next
    // for a deck turning steadily under refills of the same interval (each turn is otherwise
    // a square root, a division, and a sine and cosine at every refill).
    struct BodyTurns {
        double key[5] = {}; // the angular velocity, the start's offset and the end's
        KSQuat<double> start, end;
        bool made = false;
    };
    const BodyTurns& bodyTurns(const KSVec3<double>& angular, double dtStart, double dtEnd)
    {
        const double key[5] = {angular[0], angular[1], angular[2], dtStart, dtEnd};
        if (!_bodyTurns.made || std::memcmp(_bodyTurns.key, key, sizeof key) != 0) {
            std::memcpy(_bodyTurns.key, key, sizeof key);
            _bodyTurns.start = KSQuat<double>::fromAngleAxis(angular * dtStart);
            _bodyTurns.end = KSQuat<double>::fromAngleAxis(angular * dtEnd);
            _bodyTurns.made = true;
        }
        return _bodyTurns;
    }

    TileCull _tileCull; // kept here, rather than made on the stack at each refill
    BodyTurns _bodyTurns;
    KSSharedPtr<BVHMotionTransform> _motionFrame;
    osg::Matrixd _motionFrameFrom;
    KSSharedPtr<BVHMotionTransform>& _bodyCopy; // the cache's
    // The frame of the transform being entered, kept here rather than made anew on the
    // stack at each transform (a matrix made on the stack is first set to the identity).
    // Only read before the walk goes below the transform, or after it came back.
    KSMatrix4<double> _toLocal, _toWorld;
    KSVec3<double> _center;
    KSVec3<double> _down;
    double _radius = 0;
    double _startTime = 0;
    double _endTime = 0;
    BVHSubTreeCollector _collector;
    KSVec3<double> _sceneryHit;
    double _sceneryDepth = 0;
    const BVHMaterial* _material = nullptr;
    bool _haveHit = false;
};

// ---- The cache ----------------------------------------------------------------------------

namespace {

// A refill's two complaints, apart from its path: the string streams they make are set up
// only where one is told, not at every refill's entry.
[[gnu::cold, gnu::noinline]] void logExcessiveRadius()
{
    KS_LOG(KS_FLIGHT, KS_DEV_WARN, "AVGroundCache::prepare_ground_cache passed an excessive radius");
}

[[gnu::cold, gnu::noinline]] void logNoScenery(const KSGeod& geodPt, const KSVec3<double>& pt, double rad)
{
    KS_LOG(KS_FLIGHT, KS_BULK,
           "prepare_ground_cache(): scenery_available returns false at "
               << "lon = " << geodPt.getLongitudeDeg() << "deg, lat = " << geodPt.getLatitudeDeg()
               << "deg, elev = " << geodPt.getElevationM() << "m " << pt << " " << rad);
}

} // namespace

AVGroundCache::AVGroundCache() : _fill(new CacheFill(_bodyCopy)) {}

AVGroundCache::~AVGroundCache() = default;

bool AVGroundCache::prepare_ground_cache(double startSimTime, double endSimTime, const KSVec3<double>& pt, double rad)
{
    if (rad > 10000) {
        logExcessiveRadius();
        rad = 10000;
    }

    ++_generation;
    _found_ground = false;
    // The down vector comes from the same terms as the position (it is needed for the
    // capsule whether or not the scenery is there).
    KSGeod geodPt;
    KSVec3<double> down;
    KSGeodesy::cartToGeodAndDown(pt, geodPt, down);

    AVScenery* scenery = currentScenery();
    if (!scenery || !scenery->schedule_scenery(geodPt, rad, 1.0)) {
        logNoScenery(geodPt, pt, rad);
        return false;
    }

    _material = nullptr;
    if (_wire && rad < 200)
        rad = 200;
    _reference = pt;
    _referenceRadius = rad;
    _referenceTime = startSimTime;
    _down = down;

    startSimTime += _timeOffset;
    endSimTime += _timeOffset;
    // The last tree goes before the walk (it is replaced whatever the walk finds): what it
    // held is let go of before the new one is made, and the copy of a moving body it held
    // is the cache's alone again, to be given the next body the walk enters.
    if (_localBvhTree)
        _localBvhTree = nullptr;
    if (_bodyCopy)
        BVHMotionTransform::releaseKept(_bodyCopy);
    CacheFill& fill = *_fill;
    fill.start(pt, geodPt.getElevationM(), _down, rad, startSimTime, endSimTime);
    if (osg::Group* root = scenery->get_scene_graph())
        fill.walkScene(*root);
    _localBvhTree = fill.takeBVHNode();

    if (fill.getHaveHit()) {
        _groundPoint = fill.getSceneryHit();
        _groundPointPending = true;
        _material = fill.getMaterial();
        _found_ground = true;
    } else if (_localBvhTree) {
        // Standing on the ground, the probe above started below the surface; look up
        // from the bottom of the sphere to well above the point.
        BVHLineSegmentVisitor lineSegmentVisitor(KSLineSegment<double>(pt + _down * rad, pt - _down * 1000.0),
                                                 startSimTime);
        _localBvhTree->accept(lineSegmentVisitor);
        if (!lineSegmentVisitor.empty()) {
            _groundPoint = lineSegmentVisitor.getPoint();
            _groundPointPending = true;
            _material = lineSegmentVisitor.getMaterial();
            _found_ground = true;
        }
    }

    if (!_found_ground) {
        _material = nullptr;
        double elevation = 0;
        const BVHMaterial* material = nullptr;
        _found_ground = scenery->get_elevation_m(KSGeod::fromRadM(geodPt.getLongitudeRad(), geodPt.getLatitudeRad(), 10000),
                                                 elevation, &material, nullptr);
        if (_found_ground) {
            _groundElevation = elevation;
            _groundPointPending = false;
            _material = material;
        }
    }
    return _found_ground;
}

AVScenery* AVGroundCache::currentScenery()
{
    const uint64_t membership = subsystemMembershipGeneration();
    if (!_scenery || _sceneryGlobals != theGlobalState || _sceneryMembership != membership) {
        _scenery = theGlobalState ? theGlobalState->getScenery() : nullptr;
        _sceneryGlobals = theGlobalState;
        _sceneryMembership = membership;
    }
    return _scenery;
}

double AVGroundCache::elevationOfGroundPoint() const { return KSGeodesy::cartToElevationM(_groundPoint); }

bool AVGroundCache::cache_bounds(double& ref_time, KSVec3<double>& pt, double& rad) const
{
    ref_time = _referenceTime;
    pt = _reference;
    rad = _referenceRadius;
    return _found_ground;
}

bool AVGroundCache::get_agl(double t, const KSVec3<double>& pt, KSVec3<double>& contact, KSVec3<double>& normal,
                            KSVec3<double>& linearVel, KSVec3<double>& angularVel, uint32_t& id,
                            const BVHMaterial*& material)
{
    if (_localBvhTree) {
        BVHLineSegmentVisitor lineSegmentVisitor(KSLineSegment<double>(pt, pt + _down * (10 * _referenceRadius)),
                                                 t + _timeOffset);
        _localBvhTree->accept(lineSegmentVisitor);
        if (!lineSegmentVisitor.empty()) {
            // Turned up on a copy: the outputs may share memory with anything, so a test on
            // an output would wait for the writes before it.
            const KSVec3<double> n = lineSegmentVisitor.getNormal();
            contact = lineSegmentVisitor.getPoint();
            normal = n.dot(_down) > 0 ? -n : n;
            linearVel = lineSegmentVisitor.getLinearVelocity();
            angularVel = lineSegmentVisitor.getAngularVelocity();
            material = lineSegmentVisitor.getMaterial();
            id = lineSegmentVisitor.getId();
            return true;
        }
    }
    KSGeod geod = KSGeodesy::cartToGeod(pt);
    geod.setElevationM(get_ground_elevation());
    contact = KSGeodesy::geodToCart(geod);
    normal = -_down;
    linearVel = KSVec3<double>();
    angularVel = KSVec3<double>();
    material = _material;
    id = 0;
    return _found_ground;
}

bool AVGroundCache::get_body_motion(double t, KSMatrix4<double>& bodyToWorld, KSVec3<double>& linearVel,
                                    KSVec3<double>& angularVel, uint32_t id)
{
    if (!_localBvhTree)
        return false;
    BodyFinder finder(id, t + _timeOffset);
    _localBvhTree->accept(finder);
    bodyToWorld = finder._bodyToWorld;
    linearVel = finder._linearVelocity;
    angularVel = finder._angularVelocity;
    return finder._found;
}

double AVGroundCache::find_catapult(double t, const KSVec3<double>& pt, KSVec3<double> end[2], KSVec3<double> vel[2])
{
    if (!_localBvhTree)
        return 1000;
    CatapultFinder finder(KSSphere<double>(pt, 1000), t + _timeOffset);
    _localBvhTree->accept(finder);
    if (!finder._haveSegment)
        return 1000;
    finder._line.ends(end, vel);
    return std::sqrt(finder._line.segment.sqrDistance(pt));
}

bool AVGroundCache::get_nearest_ground(double t, const KSVec3<double>& pt, double maxDist, KSVec3<double>& contact,
                                       KSVec3<double>& linearVel, KSVec3<double>& angularVel, uint32_t& id,
                                       const BVHMaterial*& material)
{
    if (!_localBvhTree)
        return false;
    BVHNearestPointVisitor visitor(KSSphere<double>(pt, maxDist), t + _timeOffset);
    _localBvhTree->accept(visitor);
    if (visitor.empty())
        return false;
    contact = visitor.getPoint();
    linearVel = visitor.getLinearVelocity();
    angularVel = visitor.getAngularVelocity();
    id = visitor.getId();
    material = visitor.getMaterial();
    return true;
}

bool AVGroundCache::hook_catches_wire(double t, const KSVec3<double> pt[4])
{
    if (!_localBvhTree) {
        _wire = nullptr;
        return false;
    }
    WireIntersector intersector(KSTriangle<double>(pt[0], pt[1], pt[2]), KSTriangle<double>(pt[0], pt[2], pt[3]),
                                t + _timeOffset);
    _localBvhTree->accept(intersector);
    _wire = intersector._wire;
    return _wire != nullptr;
}

bool AVGroundCache::get_wire_ends(double t, KSVec3<double> end[2], KSVec3<double> vel[2])
{
    if (!_wire || !_localBvhTree)
        return false;
    WireFinder finder(_wire, t + _timeOffset);
    _localBvhTree->accept(finder);
    if (!finder._found)
        return false;
    finder._line.ends(end, vel);
    return true;
}
