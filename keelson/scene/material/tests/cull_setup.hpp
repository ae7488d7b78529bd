#pragma once
// A cull visitor ready to take drawables, as a scene view sets one up for a frame, and a walk
// over what it collected.

#include <osg/Viewport>
#include <osgUtil/CullVisitor>
#include <osgUtil/RenderStage>
#include <osgUtil/StateGraph>

namespace keelson::test {

struct CullSetup
{
    explicit CullSetup(osgUtil::CullVisitor* visitor) : cv(visitor)
    {
        graph = new osgUtil::StateGraph;
        stage = new osgUtil::RenderStage;
        cv->reset();
        cv->setStateGraph(graph.get());
        cv->setRenderStage(stage.get());
        viewport = new osg::Viewport(0, 0, 640, 480);
        cv->pushViewport(viewport.get());
        cv->pushProjectionMatrix(new osg::RefMatrix(osg::Matrix::perspective(60.0, 640.0 / 480.0, 1.0, 1000.0)));
        cv->pushModelViewMatrix(new osg::RefMatrix(osg::Matrix::lookAt(osg::Vec3d(0, -10, 0), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1))),
                                osg::Transform::ABSOLUTE_RF);
    }
    ~CullSetup()
    {
        cv->popModelViewMatrix();
        cv->popProjectionMatrix();
        cv->popViewport();
    }

    /// Every leaf below the root state graph.
    static size_t leaves(const osgUtil::StateGraph* g)
    {
        size_t n = g->_leaves.size();
        for (const auto& [ss, child] : g->_children)
            n += leaves(child.get());
        return n;
    }
    size_t leaves() const { return leaves(graph.get()); }

    osg::ref_ptr<osgUtil::CullVisitor> cv;
    osg::ref_ptr<osgUtil::StateGraph> graph;
    osg::ref_ptr<osgUtil::RenderStage> stage;
    osg::ref_ptr<osg::Viewport> viewport;
};

} // namespace keelson::test
