#pragma once
// What the scene's update visitor tells the compositor: the frame's light direction
// (x, y, z, 0 of the sun, towards the light). KSUpdateVisitor implements it; the
// compositor's light-direction uniform takes its value from any update visitor that does.

#include <osg/Vec4f>

namespace keelson::compositor {

class LightDirectionSource
{
public:
    virtual ~LightDirectionSource() = default;
    virtual osg::Vec4f getLightDirection() const = 0;
};

} // namespace keelson::compositor
