#pragma once
// The values the canvas classes exchange with scripts, as conversions of the binding layer:
// rectangles [x, y, width, height], 2- and 4-vectors of floats (points and colours), the
// flat bounding box [xMin, yMin, xMax, yMax], integer points, and alignment flags, of which
// only the low 8 bits count. A refused value throws ember::bad_ember_cast with its text
// ("Not a vector", "Expected vector with 4 elements", "Not a number") before anything is
// changed.
//
// Threads: those of the calling script.

#include "keelson/ember/bind_context.hpp"
#include "keelson/math/rect.hpp"
#include "keelson/math/vec2.hpp"

#include <osg/BoundingBox>
#include <osg/Vec2f>
#include <osg/Vec4f>

#include <cstdint>
#include <string>

namespace ember {

/// A script number truncated toward zero through 64 bits and held at the limits of
/// int64_t; NaN becomes 0. Throws "Not a number" for a value that is none.
int64_t canvasWholeNumber(emRef v);
/// A 32-bit integer of a script number: truncated, held at the 32-bit limits.
int32_t canvasInt(emRef v);
/// Alignment flags: the low 8 bits of the whole number (257 is 1, -1 is 255).
uint8_t canvasAlignment(emRef v);
/// The elements of a vector of exactly `n` numbers; throws for anything else.
void canvasNumbers(emRef v, int n, double* out);

template <>
struct Converter<KSRect<int>> {
    /// [x, y, width, height]: the corners (x, y) and (x + width, y + height), the sums held
    /// at the 32-bit limits.
    static KSRect<int> from(emContext* c, emRef v);
    static emRef to(emContext* c, const KSRect<int>& r);
};
template <>
struct Converter<KSVec2<int>> {
    static emRef to(emContext* c, const KSVec2<int>& p);
};
template <>
struct Converter<osg::Vec2f> {
    static osg::Vec2f from(emContext* c, emRef v);
    static emRef to(emContext* c, const osg::Vec2f& p);
};
template <>
struct Converter<osg::Vec4f> {
    static osg::Vec4f from(emContext* c, emRef v);
};
/// A colour as scripts give it: a text in the canvas colour syntax ("" is opaque white, a
/// text that does not parse is left to the operation), or the vector [red, green, blue,
/// alpha] of numbers from 0 to 1.
struct CanvasColor {
    bool isText = false;
    std::string text;
    osg::Vec4f rgba;
};
template <>
struct Converter<CanvasColor> {
    /// A string is a text colour; anything else must be a vector of 4 numbers.
    static CanvasColor from(emContext* c, emRef v);
};

template <>
struct Converter<osg::BoundingBox> {
    /// [xMin, yMin, xMax, yMax]: the z values are left out.
    static emRef to(emContext* c, const osg::BoundingBox& b);
};

}  // namespace ember
