#pragma once
// Where a body at right ascension and declination stands on the celestial sphere: move it
// `distance` along +y, tilt by the declination, turn by the right ascension.

#include <osg/Matrix>

#include <cmath>

inline osg::Matrix ksCelestialMatrix(double rightAscension, double declination, double distance)
{
    return osg::Matrix::translate(0.0, float(distance), 0.0) * osg::Matrix::rotate(declination, osg::Vec3(1, 0, 0))
           * osg::Matrix::rotate(rightAscension - osg::PI_2, osg::Vec3(0, 0, 1));
}
