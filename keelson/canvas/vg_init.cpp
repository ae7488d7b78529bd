#include "keelson/canvas/vg_init.hpp"

#include "keelson/canvas/vg/openvg.hpp"
#include "keelson/debug/logstream.hpp"

#include <osg/GL>

namespace keelson::canvas {

void VGInitOperation::operator()(osg::GraphicsContext*)
{
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // A context without a viewport yet still gets a surface: the size only bounds drawing.
    const int width = viewport[2] > 0 ? viewport[2] : 1;
    const int height = viewport[3] > 0 ? viewport[3] : 1;
    if (!vg::createContext(width, height))
        KS_LOG(KS_OPENGL, KS_ALERT, "canvas::VGInit: no vector graphics context");
    else
        KS_LOG(KS_OPENGL, KS_INFO, "canvas::VGInit: vector graphics context for " << width << "x" << height);
}

} // namespace keelson::canvas
