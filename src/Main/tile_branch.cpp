#include "src/Main/tile_branch.hpp"

#include "keelson/scene/model/scene_user_data.hpp"

#include <osg/Drawable>
#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osg/PositionAttitudeTransform>

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace {

// The walk of a ground cache refill enters nodes whose mask meets this one.
constexpr osg::Node::NodeMask kCollisionMask = 1;

void assignFromOsg(KSMatrix4<double>& to, const osg::Matrixd& m)
{
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            to(row, col) = m(col, row);
}

} // namespace

AVTileBranch::~AVTileBranch()
{
    for (Tile& tile : _tiles)
        release(tile);
}

std::vector<AVTileBranch::Tile>& AVTileBranch::tiles()
{
    bool same = _tiles.size() == _children.size();
    for (size_t i = 0; same && i < _tiles.size(); ++i)
        same = _tiles[i].node == _children[i];
    if (!same)
        followChildren();
    return _tiles;
}

// Tiles still under the branch keep their lists; new ones get a watch (or share the one
// another branch put on the node) and are listed at their first look.
void AVTileBranch::followChildren()
{
    std::vector<Tile> old;
    old.swap(_tiles);
    _tiles.reserve(_children.size());
    for (const osg::ref_ptr<osg::Node>& child : _children) {
        auto kept = std::find_if(old.begin(), old.end(), [&](const Tile& t) { return t.node == child; });
        if (kept != old.end()) {
            _tiles.push_back(std::move(*kept));
            old.erase(kept);
            continue;
        }
        Tile& tile = _tiles.emplace_back();
        tile.node = child;
        osg::Node::ComputeBoundingSphereCallback* callback = child->getComputeBoundingSphereCallback();
        if (!callback) {
            tile.watch = new BoundWatch;
            child->setComputeBoundingSphereCallback(tile.watch.get());
        } else if (auto* watch = dynamic_cast<BoundWatch*>(callback)) {
            tile.watch = watch;
        } else {
            tile.walk = true; // a bound of its own making: no count to follow
        }
    }
    for (Tile& tile : old)
        release(tile);
}

// A watch no other branch shares leaves the node with the tile.
void AVTileBranch::release(Tile& tile)
{
    if (tile.watch && tile.node->getComputeBoundingSphereCallback() == tile.watch.get()
        && tile.watch->referenceCount() == 2)
        tile.node->setComputeBoundingSphereCallback(nullptr);
    tile.watch = nullptr;
}

bool AVTileBranch::listedInFull(Tile& tile)
{
    if (!tile.watch)
        return false;
    // A stale bound is recomputed here, which the watch counts.
    tile.node->getBound();
    bool changed = tile.watch->count() != tile.listedAt;
    for (size_t i = 0; !changed && i < tile.levels.size(); ++i)
        changed = activeChildren(*tile.levels[i].node) != tile.levels[i].active;
    if (changed)
        list(tile);
    return !tile.walk;
}

uint64_t AVTileBranch::activeChildren(const osg::LOD& lod)
{
    uint64_t active = 0;
    const osg::LOD::RangeList& ranges = lod.getRangeList();
    const size_t n = std::min<size_t>(lod.getNumChildren(), ranges.size());
    for (size_t i = 0; i < n && i < 64; ++i)
        if (ranges[i].first <= 0.0f && 0.0f < ranges[i].second)
            active |= uint64_t(1) << i;
    return active;
}

bool AVTileBranch::isLevelOfDetail(const osg::Node& node) const
{
    const std::type_index type(typeid(node));
    if (type == std::type_index(typeid(osg::LOD)))
        return true;
    return std::find(_levelTypes.begin(), _levelTypes.end(), type) != _levelTypes.end();
}

void AVTileBranch::list(Tile& tile)
{
    tile.frames.clear();
    tile.levels.clear();
    tile.frames.emplace_back(); // the branch's frame
    listNode(tile, *tile.node, 0, osg::Matrixd(), osg::Matrixd());
    std::erase_if(tile.frames, [](const Frame& f) { return f.trees.empty() && f.walked.empty(); });
    tile.listedAt = tile.watch->count();
    makeCull(tile);
}

namespace {

// Whether the linear part of a matrix turns without stretching (to well within the rounding
// the cull boxes' growth covers): a sphere keeps its radius through it.
bool isRigid(const KSMatrix4<double>& m)
{
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j) {
            double dot = 0;
            for (int k = 0; k < 3; ++k)
                dot += m(k, i) * m(k, j);
            if (!(std::fabs(dot - (i == j ? 1.0 : 0.0)) <= 1e-9))
                return false;
        }
    return true;
}

} // namespace

uint64_t AVTileBranch::newCullStamp()
{
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void AVTileBranch::makeCull(Tile& tile)
{
    _cullStamp = newCullStamp();
    // A tile that cannot be turned away by a box stays so until it is listed again.
    tile.cull = Cull();
    if (tile.walk)
        return;
    Cull cull;
    // The cull frame is the first listed tile's own (the branch's where that tile has none),
    // where the tiles near it lie level; chosen once, so that every box is in the one frame.
    if (!_haveCullFrame) {
        for (const Frame& frame : tile.frames)
            if (!frame.inBranchFrame) {
                _cullToLocal = frame.toLocal;
                break;
            }
        _haveCullFrame = true;
    }
    KSBox<double> box;
    double far = 0; // the largest coordinate of a tree's frame the tests round at
    for (const Frame& frame : tile.frames) {
        if (!frame.walked.empty())
            return;
        const KSMatrix4<double> toCull = frame.inBranchFrame ? _cullToLocal : _cullToLocal * frame.toWorld;
        if (!isRigid(toCull))
            return;
        for (const Tree& tree : frame.trees) {
            const KSBox<float>* root = rootBoxOf(*tree.node);
            if (!root)
                return;
            const auto& geometry = static_cast<const keelson::BVHStaticGeometry&>(*tree.node);
            const keelson::BVHStaticPacked* packed = geometry.getPackedIfMade();
            cull.settled = cull.settled && packed;
            KSBox<float> local = segmentBox(packed, *root);
            local.expandBy(*root);
            if (local.empty())
                continue;
            for (int c = 0; c < 8; ++c) {
                const KSVec3<double> corner(c & 1 ? local.getMax()[0] : local.getMin()[0],
                                            c & 2 ? local.getMax()[1] : local.getMin()[1],
                                            c & 4 ? local.getMax()[2] : local.getMin()[2]);
                far = std::max({far, std::fabs(corner[0]), std::fabs(corner[1]), std::fabs(corner[2])});
                box.expandBy(toCull.xformPt(corner));
            }
        }
    }
    if (box.empty()) {
        cull.usable = true;
        tile.cull = cull;
        return;
    }
    // The probe's test grows the box by a centimetre; the sphere's runs in single precision
    // in the tree's frame; the frames' changes round far below either.
    double extent = 0;
    for (int i = 0; i < 3; ++i)
        extent = std::max({extent, std::fabs(box.getMin()[i]), std::fabs(box.getMax()[i])});
    if (!(extent < 1e30 && far < 1e30))
        return; // beyond the floats' range: never turned away
    const double grow = 0.02 + 1e-6 * far + 1e-9 * extent;
    for (int i = 0; i < 3; ++i) {
        cull.lo[i] = floatDown(box.getMin()[i] - grow);
        cull.hi[i] = floatUp(box.getMax()[i] + grow);
    }
    cull.usable = true;
    tile.cull = cull;
}

// Lists the node and what lies below it in the order a refill's walk visits them: a
// transform's own tree before its children's, a group's after.
void AVTileBranch::listNode(Tile& tile, osg::Node& node, size_t frame, const osg::Matrixd& toWorld,
                            const osg::Matrixd& toLocal)
{
    // Every bound below the tile is read, so that a later change below reaches the tile's.
    node.getBound();
    auto walk = [&] { tile.frames[frame].walked.push_back(&node); };
    if (&node != tile.node.get() && node.getComputeBoundingSphereCallback())
        return walk();
    if ((node.getNodeMask() & kCollisionMask) == 0)
        return;
    const KSSceneUserData* userData = dynamic_cast<const KSSceneUserData*>(node.getUserData());
    if (userData && userData->getVelocity())
        return walk();
    auto addTree = [&](size_t into) {
        if (userData && userData->getBVHNode())
            tile.frames[into].trees.push_back({userData->getBVHNode(), &node});
    };

    const std::type_info& type = typeid(node);
    if (node.asDrawable()) {
        addTree(frame);
        return;
    }
    if (type == typeid(osg::MatrixTransform) || type == typeid(osg::PositionAttitudeTransform)) {
        osg::Transform& transform = *node.asTransform();
        if (transform.getReferenceFrame() != osg::Transform::RELATIVE_RF)
            return walk();
        osg::Matrixd toParent, fromParent;
        // A transform without an inverse is left out, as the walk leaves it.
        if (!transform.computeWorldToLocalMatrix(fromParent, nullptr)
            || !transform.computeLocalToWorldMatrix(toParent, nullptr))
            return;
        const osg::Matrixd innerToWorld = toParent * toWorld, innerToLocal = toLocal * fromParent;
        const size_t inner = tile.frames.size();
        Frame& f = tile.frames.emplace_back();
        f.inBranchFrame = false;
        assignFromOsg(f.toWorld, innerToWorld);
        assignFromOsg(f.toLocal, innerToLocal);
        f.transform = new keelson::BVHTransform;
        f.transform->setToWorldTransform(f.toWorld);
        addTree(inner);
        for (unsigned i = 0; i < transform.getNumChildren(); ++i)
            listNode(tile, *transform.getChild(i), inner, innerToWorld, innerToLocal);
        return;
    }
    const bool levelOfDetail = isLevelOfDetail(node);
    if (!levelOfDetail && type != typeid(osg::Group) && type != typeid(osg::Geode) && type != typeid(osg::Node))
        return walk();
    if (osg::Group* group = node.asGroup()) {
        uint64_t active = ~uint64_t(0);
        if (levelOfDetail) {
            const auto& lod = static_cast<const osg::LOD&>(node);
            if (lod.getRangeMode() != osg::LOD::DISTANCE_FROM_EYE_POINT
                || lod.getCenterMode() != osg::LOD::USE_BOUNDING_SPHERE_CENTER || lod.getNumChildren() > 64)
                return walk();
            active = activeChildren(lod);
            tile.levels.push_back({&lod, active});
        }
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            if (!levelOfDetail || (active >> i & 1))
                listNode(tile, *group->getChild(i), frame, toWorld, toLocal);
    }
    addTree(frame);
}
