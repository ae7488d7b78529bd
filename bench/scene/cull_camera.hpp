// Pieces the cull benchmarks share: a small triangle to fill geodes with, and a fixed camera
// that culls a scene into a fresh state graph and render stage, as one view of a frame does.
#pragma once

#include <benchmark/benchmark.h>

#include <osg/Geometry>
#include <osg/Node>
#include <osg/Viewport>
#include <osgUtil/CullVisitor>
#include <osgUtil/RenderStage>
#include <osgUtil/StateGraph>

#include <cstddef>

namespace bench {

/// A right triangle in the x-z plane with its corner at (x, 0, z) and legs of `size`.
inline osg::ref_ptr<osg::Geometry> triangle(float x, float z, float size)
{
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back({x, 0, z});
    v->push_back({x + size, 0, z});
    v->push_back({x, 0, z + size});
    g->setVertexArray(v.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    g->getBound();
    return g;
}

/// A 1280 x 1024 view 3 units in front of the origin, looking at it.
struct CullCamera
{
    /// Culls `root` and answers how many render leaves the cull made.
    size_t cull(osg::Node& root, osgUtil::CullVisitor* cv) const
    {
        osg::ref_ptr<osgUtil::StateGraph> graph = new osgUtil::StateGraph;
        osg::ref_ptr<osgUtil::RenderStage> stage = new osgUtil::RenderStage;
        cv->reset();
        cv->setStateGraph(graph.get());
        cv->setRenderStage(stage.get());
        cv->pushViewport(viewport.get());
        cv->pushProjectionMatrix(projection.get());
        cv->pushModelViewMatrix(view.get(), osg::Transform::ABSOLUTE_RF);
        root.accept(*cv);
        cv->popModelViewMatrix();
        cv->popProjectionMatrix();
        cv->popViewport();
        benchmark::DoNotOptimize(graph.get());
        return leaves(*graph);
    }

    static size_t leaves(const osgUtil::StateGraph& graph)
    {
        size_t count = graph._leaves.size();
        for (const auto& [stateSet, child] : graph._children)
            count += leaves(*child);
        return count;
    }

    osg::ref_ptr<osg::Viewport> viewport = new osg::Viewport(0, 0, 1280, 1024);
    osg::ref_ptr<osg::RefMatrix> projection = new osg::RefMatrix(osg::Matrix::perspective(60.0, 1.25, 0.1, 1000.0));
    osg::ref_ptr<osg::RefMatrix> view =
        new osg::RefMatrix(osg::Matrix::lookAt(osg::Vec3d(0, -3, 0), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1)));
};

} // namespace bench
