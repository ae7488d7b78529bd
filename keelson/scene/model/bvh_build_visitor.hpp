#pragma once
// Gives a freshly read graph the collision trees that ground, height and collision queries
// walk. The triangles of the drawables are gathered through a primitive collector into a
// static tree builder (shared vertices and materials, no duplicate triangles) and the tree
// is kept in the scene user data of the node whose subgraph it covers.
//
// Leaf mode (buildPerGeode) gives every geode its own tree. In group mode only the node the
// visit starts at, each transform and each nested camera get one, in their own frames. In
// both modes each transform's subgraph gets its own tree; a paged level-of-detail node is
// left alone (its children get theirs when read), pre- and post-render cameras are skipped,
// and so are nodes whose mask lacks bit 0. A node that has a tree is never given another.
// A geode whose effect carries a terrain material gives its triangles that material.
//
// Threads: run once over a graph no other thread sees yet.

#include "keelson/scene/collision/bvh_static.hpp"
#include "keelson/scene/util/primitive_collector.hpp"

#include <osg/Camera>
#include <osg/Geode>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osg/Transform>

#include <memory>

namespace keelson {

class BoundingVolumeBuildVisitor : public osg::NodeVisitor
{
public:
    explicit BoundingVolumeBuildVisitor(bool buildPerGeode);

    using osg::NodeVisitor::apply;
    void apply(osg::PagedLOD&) override {}
    void apply(osg::Camera& camera) override;
    void apply(osg::Transform& transform) override;
    void apply(osg::Group& group) override;
    void apply(osg::Geode& geode) override;

private:
    class Collector : public PrimitiveCollector
    {
    public:
        Collector() : builder(std::make_unique<BVHStaticGeometryBuilder>()) {}
        void swap(Collector& other)
        {
            PrimitiveCollector::swap(other);
            builder.swap(other.builder);
        }
        /// The tree of everything gathered, or null; the builder starts afresh.
        KSSharedPtr<BVHNode> buildTreeAndReset();
        std::unique_ptr<BVHStaticGeometryBuilder> builder;

    protected:
        void addPoint(const osg::Vec3d&) override {}
        void addLine(const osg::Vec3d&, const osg::Vec3d&) override {}
        void addTriangle(const osg::Vec3d& a, const osg::Vec3d& b, const osg::Vec3d& c) override;
    };

    static bool hasTree(const osg::Node& node);
    /// Gathers the node's subgraph into a tree of its own.
    void attachTree(osg::Node& node);

    Collector _collector;
    bool _buildPerGeode;
};

/// Runs the visitor over `node` (leaf mode when `perGeode`).
void buildBoundingVolumes(osg::Node& node, bool perGeode);

} // namespace keelson
