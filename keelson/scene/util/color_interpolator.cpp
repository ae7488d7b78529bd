#include "keelson/scene/util/color_interpolator.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/util/color.hpp"

#include <cmath>
#include <sstream>

namespace keelson {
namespace {

// A component times 255 as a whole number. Colours are not clamped, so a huge or non-finite
// one (rgb(1e30,0,0), or the difference of two such) is held to the range of int, where
// converting it would be undefined.
int component255(float c)
{
    const double v = double(c) * 255.0;
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(v);
}

} // namespace

std::string ColorInterpolator::format(const osg::Vec4& color)
{
    const bool translucent = color.a() < 0.999f;
    std::ostringstream text;
    text << (translucent ? "rgba(" : "rgb(") << component255(color.r()) << "," << component255(color.g()) << ","
         << component255(color.b());
    if (translucent)
        text << "," << color.a();
    text << ")";
    return text.str();
}

void ColorInterpolator::captureTarget(const KSPropertyNode& target)
{
    const char* text = target.getStringValue();
    if (!parseColor(text ? text : "", _end))
        KS_LOG(KS_GENERAL, KS_WARN, "ColorInterpolator: failed to parse end color.");
}

void ColorInterpolator::captureStart(const KSPropertyNode& prop)
{
    osg::Vec4 start;
    const char* text = prop.getStringValue();
    if (!parseColor(text ? text : "", start))
        start = _end;
    _difference = _end - start;
}

void ColorInterpolator::apply(KSPropertyNode& prop, double t)
{
    const float remaining = static_cast<float>(1.0 - t);
    prop.setStringValue(format(_end - _difference * remaining));
}

} // namespace keelson
