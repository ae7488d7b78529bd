/*
 * Composes the frame in three stages: a quaternion from longitude and latitude, a half turn to
 * point z up, and the translation.
 */
#include "keelson/scene/util/local_frame.hpp"

#include "keelson/math/geodesy.hpp"

#include <osg/Quat>

#include <cmath>

namespace keelson {

osg::Matrixd lonLatRotation(double lonRad, double latRad)
{
    const double z = lonRad / 2;
    // Half of -90° minus the latitude: at longitude and latitude 0 the whole turn is -90° about y,
    // taking local x to earth +z, north.
    const double y = -0.7853981633974483 - latRad / 2;
    const osg::Quat q(-std::sin(z) * std::sin(y), std::cos(z) * std::sin(y), std::sin(z) * std::cos(y),
                      std::cos(z) * std::cos(y));
    return osg::Matrixd::rotate(q);
}

osg::Matrixd makeLocalFrameRotation(const KSGeod& position)
{
    osg::Matrixd m = lonLatRotation(position.getLongitudeRad(), position.getLatitudeRad());
    m.preMultRotate(osg::Quat(0, 1, 0, 0));
    return m;
}

osg::Matrixd makeLocalFrameMatrix(const KSGeod& position)
{
    osg::Matrixd m = makeLocalFrameRotation(position);
    const KSVec3<double> cart = KSGeodesy::geodToCart(position);
    m.setTrans(cart.x(), cart.y(), cart.z());
    return m;
}

} // namespace keelson
