#pragma once
// The local frames the sky places things in, from a geodetic longitude and latitude
// (radians): the up direction of the ellipsoid normal, and the frame whose x axis points
// south, y east and z up (the attitude of a cloud field).

#include <osg/Quat>
#include <osg/Vec3d>

#include <cmath>

inline osg::Vec3d ksLocalUp(double lon, double lat)
{
    return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

inline osg::Quat ksSouthEastUpFrame(double lon, double lat)
{
    const osg::Vec3d up = ksLocalUp(lon, lat);
    const osg::Vec3d east(-std::sin(lon), std::cos(lon), 0.0);
    const osg::Vec3d south(std::sin(lat) * std::cos(lon), std::sin(lat) * std::sin(lon), -std::cos(lat));
    // Rows are the images of the local axes (row-vector convention).
    osg::Matrixd m(south.x(), south.y(), south.z(), 0, east.x(), east.y(), east.z(), 0, up.x(), up.y(), up.z(), 0, 0, 0,
                   0, 1);
    osg::Quat q;
    q.set(m);
    return q;
}
