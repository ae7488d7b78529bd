#include "keelson/scene/material/tree_leaf_grid.hpp"

#include "keelson/scene/material/effect_geode.hpp"

#include <cmath>
#include <cstdint>

namespace keelson {

osg::ref_ptr<osg::LOD> TreeLeafFactory::makeLeaf() const
{
    osg::ref_ptr<osg::LOD> leaf = new osg::LOD;
    for (int i = 0; i < kLevels; ++i) {
        osg::ref_ptr<EffectGeode> geode = new EffectGeode;
        geode->addDrawable(createTreeGeometry(_width, _height, _varieties, _flags).get());
        geode->setEffect(_effect.get());
        leaf->addChild(geode.get(), 0, float(double(_range) * (1.0 + i / 9.0)));
    }
    return leaf;
}

unsigned QuadLeafGrid::levelOf(float x, unsigned levels)
{
    if (levels == 0)
        return 0;
    // Truncated toward zero as a signed 32-bit number, then read as unsigned: x = -0.15
    // gives -1, that is 4294967295, level 5 of 10. Out-of-range values clamp first.
    const float scaled = x * 10.0f;
    int32_t whole = 0;
    if (std::isfinite(scaled))
        whole = scaled >= 2147483648.0f ? INT32_MAX : scaled < -2147483648.0f ? INT32_MIN : int32_t(scaled);
    return uint32_t(whole) % levels;
}

void QuadLeafGrid::build(const std::vector<TreePlacement>& trees)
{
    _grid.resetBounds();
    for (const TreePlacement& t : trees)
        _grid.extendBounds(t.position.x(), t.position.y());
    for (const TreePlacement& t : trees)
        insert(t);
}

void QuadLeafGrid::insert(const TreePlacement& tree)
{
    const int column = _grid.column(tree.position.x());
    const int row = _grid.row(tree.position.y());
    osg::Node* cell = _grid.leaf(column, row);
    if (!cell) {
        osg::ref_ptr<osg::LOD> leaf = _factory.makeLeaf();
        _grid.setLeaf(column, row, leaf.get());
        cell = leaf.get();
    }
    osg::Group* leaf = cell->asGroup();
    if (!leaf || leaf->getNumChildren() == 0)
        return;
    const unsigned level = levelOf(tree.position.x(), leaf->getNumChildren());
    const KSVec3<float>& p = tree.position;
    const KSVec3<float>& n = tree.normal;
    addTreeToLeafGeode(leaf->getChild(level)->asGeode(), osg::Vec3f(p.x(), p.y(), p.z()),
                       osg::Vec3f(n.x(), n.y(), n.z()));
}

TreePlacement TreePointTransform::operator()(const TreePlacement& tree) const
{
    const osg::Vec3d p = _m.preMult(osg::Vec3d(tree.position.x(), tree.position.y(), tree.position.z()));
    osg::Vec3d n = osg::Matrixd::transform3x3(osg::Vec3d(tree.normal.x(), tree.normal.y(), tree.normal.z()), _m);
    if (n.length2() > 0)
        n.normalize();
    return {KSVec3<float>(float(p.x()), float(p.y()), float(p.z())),
            KSVec3<float>(float(n.x()), float(n.y()), float(n.z()))};
}

std::vector<TreePlacement>& transformTrees(const std::vector<TreePlacement>& trees, std::vector<TreePlacement>& out,
                                           osg::Matrixd m)
{
    const TreePointTransform map(m);
    out.reserve(out.size() + trees.size());
    for (const TreePlacement& t : trees)
        out.push_back(map(t));
    return out;
}

} // namespace keelson
