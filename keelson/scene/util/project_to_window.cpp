#include "keelson/scene/util/project_to_window.hpp"

#include <cmath>

bool projectToWindow(double objX, double objY, double objZ, const osg::Matrixd& modelView,
                     const osg::Matrixd& projection, const int32_t viewport[4], double& winX, double& winY,
                     double& winZ)
{
    // Row vectors: eye = (x, y, z, 1) * modelView, clip = eye * projection, written out so
    // that the hot path (a handful of points a frame per outline) makes no temporaries.
    const double* m = modelView.ptr();
    const double ex = objX * m[0] + objY * m[4] + objZ * m[8] + m[12];
    const double ey = objX * m[1] + objY * m[5] + objZ * m[9] + m[13];
    const double ez = objX * m[2] + objY * m[6] + objZ * m[10] + m[14];
    const double ew = objX * m[3] + objY * m[7] + objZ * m[11] + m[15];
    const double* p = projection.ptr();
    const double cx = ex * p[0] + ey * p[4] + ez * p[8] + ew * p[12];
    const double cy = ex * p[1] + ey * p[5] + ez * p[9] + ew * p[13];
    const double cz = ex * p[2] + ey * p[6] + ez * p[10] + ew * p[14];
    const double cw = ex * p[3] + ey * p[7] + ez * p[11] + ew * p[15];
    // The window transform acts on homogeneous coordinates, so the division comes last.
    const double wx = (cx + cw) * 0.5 * viewport[2] + cw * viewport[0];
    const double wy = (cy + cw) * 0.5 * viewport[3] + cw * viewport[1];
    const double wz = (cz + cw) * 0.5;
    if (std::fabs(cw) <= 1e-6)
        return false;
    winX = wx / cw;
    winY = wy / cw;
    winZ = wz / cw;
    return true;
}
