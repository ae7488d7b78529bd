/*
 * Walks a scene graph, gathers the triangles of its geodes and hangs the resulting collision trees
 * on the nodes as user data. Triangles gather in the one current collector; a node that gets its
 * own tree swaps in an empty collector, fills it and swaps the outer one back. The root,
 * transforms and nested cameras get trees, and so does each geode when asked for.
 */
#include "keelson/scene/model/bvh_build_visitor.hpp"

#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/model/scene_user_data.hpp"

namespace keelson {

void BoundingVolumeBuildVisitor::Collector::addTriangle(const osg::Vec3d& a, const osg::Vec3d& b,
                                                        const osg::Vec3d& c)
{
    builder->addTriangle(KSVec3<float>(float(a.x()), float(a.y()), float(a.z())),
                         KSVec3<float>(float(b.x()), float(b.y()), float(b.z())),
                         KSVec3<float>(float(c.x()), float(c.y()), float(c.z())));
}

KSSharedPtr<BVHNode> BoundingVolumeBuildVisitor::Collector::buildTreeAndReset()
{
    KSSharedPtr<BVHStaticGeometry> tree = builder->buildTree();
    builder = std::make_unique<BVHStaticGeometryBuilder>();
    return tree;
}

// Mask 1 skips nodes whose node mask lacks bit 0, and children that a switch has turned off are
// left out.
BoundingVolumeBuildVisitor::BoundingVolumeBuildVisitor(bool buildPerGeode)
    : osg::NodeVisitor(TRAVERSE_ACTIVE_CHILDREN), _buildPerGeode(buildPerGeode)
{
    setTraversalMask(1);
}

bool BoundingVolumeBuildVisitor::hasTree(const osg::Node& node)
{
    const KSSceneUserData* data = KSSceneUserData::getSceneUserData(&node);
    return data && data->getBVHNode();
}

// The swap keeps triangles below this node out of the enclosing tree, as they are in this node's
// own coordinates. The current material is carried over, so geodes without one still inherit it.
void BoundingVolumeBuildVisitor::attachTree(osg::Node& node)
{
    if (hasTree(node))
        return;
    Collector outer;
    _collector.swap(outer);
    _collector.builder->setCurrentMaterial(outer.builder->getCurrentMaterial());
    traverse(node);
    KSSharedPtr<BVHNode> tree = _collector.buildTreeAndReset();
    if (tree)
        KSSceneUserData::getOrCreateSceneUserData(&node)->setBVHNode(tree.get());
    _collector.swap(outer);
}

// Other cameras are skipped together with everything below them.
void BoundingVolumeBuildVisitor::apply(osg::Camera& camera)
{
    if (camera.getRenderOrder() == osg::Camera::NESTED_RENDER)
        attachTree(camera);
}

void BoundingVolumeBuildVisitor::apply(osg::Transform& transform) { attachTree(transform); }

void BoundingVolumeBuildVisitor::apply(osg::Group& group)
{
    if (hasTree(group))
        return;
    // The path includes the node being visited, so a size of 1 means the root; inner groups pass
    // their triangles up.
    if (getNodePath().size() <= 1)
        attachTree(group);
    else
        traverse(group);
}

void BoundingVolumeBuildVisitor::apply(osg::Geode& geode)
{
    if (hasTree(geode))
        return;
    const BVHMaterial* old = _collector.builder->getCurrentMaterial();
    if (const KSMaterial* material = KSMaterialLib::materialOfGeode(&geode))
        _collector.builder->setCurrentMaterial(material);

    if (getNodePath().size() > 1 && !_buildPerGeode) {
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
            geode.getDrawable(i)->accept(_collector);
    } else {
        Collector outer;
        _collector.swap(outer);
        _collector.builder->setCurrentMaterial(outer.builder->getCurrentMaterial());
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
            geode.getDrawable(i)->accept(_collector);
        KSSharedPtr<BVHNode> tree = _collector.buildTreeAndReset();
        if (tree)
            KSSceneUserData::getOrCreateSceneUserData(&geode)->setBVHNode(tree.get());
        _collector.swap(outer);
    }
    // The swap above has put the outer builder back, so this restores the material on the builder
    // it was read from, and it does not leak to sibling geodes.
    _collector.builder->setCurrentMaterial(old);
}

void buildBoundingVolumes(osg::Node& node, bool perGeode)
{
    BoundingVolumeBuildVisitor visitor(perGeode);
    node.accept(visitor);
}

} // namespace keelson
