#include "keelson/scene/collision/bvh_static.hpp"

#include "keelson/scene/collision/bvh_bounding_box_visitor.hpp"
#include "keelson/scene/collision/bvh_line_geometry.hpp"
#include "keelson/scene/collision/bvh_visitor.hpp"

#include <algorithm>
#include <cmath>

namespace keelson {

void BVHStaticTriangle::accept(BVHVisitor& visitor, const BVHStaticData& data) const { visitor.apply(*this, data); }

KSBox<float> BVHStaticTriangle::computeBoundingBox(const BVHStaticData& data) const
{
    KSBox<float> box;
    for (uint32_t i : _indices)
        box.expandBy(data.getVertex(i));
    return box;
}

KSVec3<float> BVHStaticTriangle::computeCenter(const BVHStaticData& data) const { return getTriangle(data).getCenter(); }

void BVHStaticBinary::accept(BVHVisitor& visitor, const BVHStaticData& data) const { visitor.apply(*this, data); }

void BVHStaticGeometry::accept(BVHVisitor& visitor) { visitor.apply(*this); }

KSSphere<double> BVHStaticGeometry::computeBoundingSphere()
{
    BVHBoundingBoxVisitor visitor;
    _root->accept(visitor, *_data);
    const KSBox<float>& box = visitor.getBox();
    if (box.empty())
        return {};
    const KSVec3<double> lo(box.getMin()), hi(box.getMax());
    return {(lo + hi) * 0.5, (hi - lo).length() * 0.5};
}

void BVHLineGeometry::accept(BVHVisitor& visitor) { visitor.apply(*this); }

KSSphere<double> BVHLineGeometry::computeBoundingSphere()
{
    KSSphere<double> sphere;
    sphere.expandBy(KSVec3<double>(_line.getStart()));
    sphere.expandBy(KSVec3<double>(_line.getEnd()));
    return sphere;
}

BVHStaticGeometryBuilder::BVHStaticGeometryBuilder() : _data(new BVHStaticData) {}

BVHStaticGeometryBuilder::~BVHStaticGeometryBuilder() = default;

uint32_t BVHStaticGeometryBuilder::addVertex(const KSVec3<float>& v)
{
    bool added = false;
    const uint32_t fresh = uint32_t(_data->getNumVertices());
    const uint32_t index =
        _vertexIndex.findOrAdd(vertexHash(v), fresh, [&](uint32_t i) { return _data->getVertex(i) == v; }, added);
    if (added)
        _data->addVertex(v);
    return index;
}

uint32_t BVHStaticGeometryBuilder::addMaterial(const BVHMaterial* material)
{
    auto [it, inserted] = _materialMap.emplace(material, 0);
    if (inserted)
        it->second = _data->addMaterial(material);
    return it->second;
}

void BVHStaticGeometryBuilder::setCurrentMaterial(const BVHMaterial* material)
{
    _currentMaterialPtr = material;
    _currentMaterial = addMaterial(material);
}

void BVHStaticGeometryBuilder::reserve(size_t triangles)
{
    _leaves.reserve(triangles);
    _centers.reserve(triangles);
    _data->reserveVertices(triangles);
    _vertexIndex.reserve(triangles);
    _triangleIndex.reserve(triangles);
    _triangleKeys.reserve(triangles);
}

void BVHStaticGeometryBuilder::addTriangle(const KSVec3<float>& a, const KSVec3<float>& b, const KSVec3<float>& c)
{
    for (const KSVec3<float>* v : {&a, &b, &c})
        for (int i = 0; i < 3; ++i)
            if (!std::isfinite((*v)[i]))
                return;
    std::array<uint32_t, 3> indices = {addVertex(a), addVertex(b), addVertex(c)};
    std::sort(indices.begin(), indices.end());
    bool added = false;
    _triangleIndex.findOrAdd(triangleHash(indices), uint32_t(_triangleKeys.size()),
                             [&](uint32_t i) { return _triangleKeys[i] == indices; }, added);
    if (!added)
        return;
    _triangleKeys.push_back(indices);
    _leaves.emplace_back(new BVHStaticTriangle(_currentMaterial, indices.data()));
    _centers.push_back(KSTriangle<float>(a, b, c).getCenter());
}

KSSharedPtr<const BVHStaticNode> BVHStaticGeometryBuilder::build(size_t begin, size_t end, KSBox<float>& box,
                                                                  uint32_t& packedRef, unsigned depth)
{
    _packedDepth = std::max(_packedDepth, depth);
    if (end - begin == 1) {
        const BVHStaticTriangle& leaf = *_leaves[begin];
        box = leaf.computeBoundingBox(*_data);
        packedRef = BVHStaticPacked::kLeaf | uint32_t(_packed->_triangles.size());
        _packed->_triangles.push_back({leaf.getTriangle(*_data), leaf.getMaterialIndex()});
        return _leaves[begin];
    }
    KSBox<float> centers;
    for (size_t i = begin; i < end; ++i)
        centers.expandBy(_centers[i]);
    const int axis = centers.getBroadestAxis();
    const float middle = centers.getCenter()[axis];

    // Partition leaves and their centres together around the middle of the centres' box;
    // when every centre falls on one side, split at the median instead.
    size_t split = begin;
    for (size_t i = begin; i < end; ++i)
        if (_centers[i][axis] < middle) {
            std::swap(_centers[i], _centers[split]);
            std::swap(_leaves[i], _leaves[split]);
            ++split;
        }
    if (split == begin || split == end) {
        split = begin + (end - begin) / 2;
        std::vector<size_t> order(end - begin);
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = begin + i;
        std::nth_element(order.begin(), order.begin() + (split - begin), order.end(),
                         [&](size_t x, size_t y) { return _centers[x][axis] < _centers[y][axis]; });
        std::vector<KSSharedPtr<const BVHStaticTriangle>> leaves;
        std::vector<KSVec3<float>> ctrs;
        leaves.reserve(order.size());
        ctrs.reserve(order.size());
        for (size_t i : order) {
            leaves.push_back(_leaves[i]);
            ctrs.push_back(_centers[i]);
        }
        for (size_t i = 0; i < order.size(); ++i) {
            _leaves[begin + i] = leaves[i];
            _centers[begin + i] = ctrs[i];
        }
    }
    // Each subtree hands its box up, so no level walks the leaves below it again. The packed
    // node takes its place before its subtrees, as a depth-first walk meets it.
    packedRef = uint32_t(_packed->_nodes.size());
    _packed->_nodes.emplace_back();
    KSBox<float> leftBox, rightBox;
    uint32_t leftRef = 0, rightRef = 0;
    KSSharedPtr<const BVHStaticNode> left = build(begin, split, leftBox, leftRef, depth + 1);
    KSSharedPtr<const BVHStaticNode> right = build(split, end, rightBox, rightRef, depth + 1);
    box = leftBox;
    box.expandBy(rightBox);
    BVHStaticPacked::Node& packed = _packed->_nodes[packedRef];
    packed.center = box.getCenter();
    packed.extent = box.getSize() * 0.5f;
    packed.child[0] = leftRef | uint32_t(axis) << BVHStaticPacked::kAxisShift;
    packed.child[1] = rightRef;
    // Finite triangles never make an empty box; the packed test has no case for one.
    _packedEmptyBox = _packedEmptyBox || box.empty();
    return new BVHStaticBinary(axis, left, right, box);
}

KSSharedPtr<BVHStaticGeometry> BVHStaticGeometryBuilder::buildTree()
{
    KSSharedPtr<BVHStaticGeometry> result;
    if (!_leaves.empty()) {
        KSBox<float> box;
        _packed = new BVHStaticPacked;
        _packed->_nodes.reserve(_leaves.size() - 1);
        _packed->_triangles.reserve(_leaves.size());
        _packedDepth = 0;
        _packedEmptyBox = false;
        uint32_t root = 0;
        KSSharedPtr<const BVHStaticNode> tree = build(0, _leaves.size(), box, root, 0);
        _packed->_root = root;
        KSSharedPtr<const BVHStaticPacked> packed;
        if (_packedDepth < BVHStaticPacked::kMaxDepth && _leaves.size() <= BVHStaticPacked::kIndexMask &&
            !_packedEmptyBox)
            packed = _packed;
        result = new BVHStaticGeometry(tree, _data, packed);
        _packed = nullptr;
    }
    reset();
    return result;
}

void BVHStaticGeometryBuilder::reset()
{
    _leaves.clear();
    _centers.clear();
    _vertexIndex.clear();
    _triangleIndex.clear();
    _triangleKeys.clear();
    _materialMap.clear();
    _data = new BVHStaticData;
    _currentMaterial = UINT32_MAX;
    _currentMaterialPtr = nullptr;
}

} // namespace keelson
