#include "keelson/scene/util/project_to_window.hpp"

#include <osg/Vec4d>

#include <cmath>

bool projectToWindow(double objX, double objY, double objZ, const osg::Matrixd& modelView,
                     const osg::Matrixd& projection, const int32_t viewport[4], double& winX, double& winY,
                     double& winZ)
{
    osg::Vec4d v(objX, objY, objZ, 1.0);
    v = modelView.preMult(v);
    v = projection.preMult(v);
    // The window matrix acts on homogeneous coordinates, so the division comes last.
    const osg::Matrixd window = osg::Matrixd::translate(1.0, 1.0, 1.0) *
                                osg::Matrixd::scale(0.5 * viewport[2], 0.5 * viewport[3], 0.5) *
                                osg::Matrixd::translate(viewport[0], viewport[1], 0.0);
    v = window.preMult(v);
    if (std::fabs(v.w()) <= 1e-6)
        return false;
    winX = v.x() / v.w();
    winY = v.y() / v.w();
    winZ = v.z() / v.w();
    return true;
}
