#pragma once
// The project operation of fixed-function OpenGL: a point in object coordinates through a
// model-view matrix, a projection matrix and a viewport to window coordinates (x, y in pixels
// from the viewport's lower left corner, z the depth in 0..1). The HUD places runway outlines
// with it, and the tiled screen dump finds where a point falls in the whole picture.
//
// The matrices follow OpenSceneGraph's row-vector convention (v × model-view × projection).
// Threads: any; a pure function.

#include <osg/Matrixd>

#include <cstdint>

/// False, with the outputs untouched, when the point projects to infinity (|w| ≤ 1e-6).
bool projectToWindow(double objX, double objY, double objZ, const osg::Matrixd& modelView,
                     const osg::Matrixd& projection, const int32_t viewport[4], double& winX, double& winY,
                     double& winZ);
