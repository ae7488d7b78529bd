#pragma once
// Conversions between the scene graph's math types and ours. The scene graph's matrices act
// on row vectors (p' = p M, translation in the last row); ours on column vectors.

#include "keelson/math/matrix4.hpp"
#include "keelson/math/sphere.hpp"
#include "keelson/math/vec3.hpp"

#include <osg/BoundingSphere>
#include <osg/Matrixd>
#include <osg/Vec3d>

inline KSMatrix4<double> ksFromOsg(const osg::Matrixd& m)
{
    KSMatrix4<double> r;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            r(row, col) = m(col, row);
    return r;
}

inline KSVec3<double> ksFromOsg(const osg::Vec3d& v) { return {v.x(), v.y(), v.z()}; }

/// Invalid bounds become empty spheres.
template <typename V>
KSSphere<double> ksFromOsg(const osg::BoundingSphereImpl<V>& b)
{
    if (!b.valid())
        return {};
    return {{b.center().x(), b.center().y(), b.center().z()}, double(b.radius())};
}
