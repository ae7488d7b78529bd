#pragma once
// A textured, lit sphere of triangle strips (one strip per stack), used for the moon.

#include <osg/Geode>

osg::Geode* ksMakeSphere(double radius, int slices, int stacks);
