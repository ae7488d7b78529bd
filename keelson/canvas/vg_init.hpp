#pragma once
// The graphics operation that creates the vector layer's context (vg/openvg.hpp) on the
// graphics thread, sized from the viewport of the context it runs on. Queue one on the
// window's graphics context once; it is not kept after it has run. Until it has run no
// canvas path is drawn.

#include <osg/GraphicsThread>

namespace keelson::canvas {

class VGInitOperation : public osg::GraphicsOperation
{
public:
    VGInitOperation() : osg::GraphicsOperation("canvas::VGInit", false) {}
    void operator()(osg::GraphicsContext* context) override;
};

} // namespace keelson::canvas
