#pragma once
// Interpolation of a property that holds a colour text (see color.hpp): the property
// interpolation manager's "color" kind. The start and the target are parsed once; every
// step writes
//
//   rgb(r,g,b)        while the colour is opaque (alpha 0.999 or more), or
//   rgba(r,g,b,a)     otherwise,
//
// with r, g, b the components times 255, truncated, and a in the stream's default format.
// A target that is no colour is warned about and leaves the end colour as it was (zero
// for a fresh interpolator); a start that is no colour makes the whole run the end colour.
//
// Threads: main thread only, as the interpolation manager.

#include "keelson/structure/property_interpolation_mgr.hpp"

#include <osg/Vec4>

#include <string>

namespace keelson {

class ColorInterpolator : public PropertyInterpolator
{
public:
    /// The text written for `color`.
    static std::string format(const osg::Vec4& color);

protected:
    void captureTarget(const KSPropertyNode& target) override;
    void captureStart(const KSPropertyNode& prop) override;
    void apply(KSPropertyNode& prop, double t) override;

private:
    osg::Vec4 _end{0, 0, 0, 0};
    osg::Vec4 _difference{0, 0, 0, 0};
};

} // namespace keelson
