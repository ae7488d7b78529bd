/*
 * Turns script values into the canvas's whole numbers, vectors, rectangles and colours, and some
 * of them back again. Single numbers go through canvasWholeNumber, whose 64-bit result is then
 * narrowed by holding or by masking. Vectors go through canvasNumbers into a local array, so a bad
 * element throws before any result is built. The components are then brought into the range of
 * their target type one by one. Nothing is remembered between calls.
 */
#include "src/Scripting/ember_canvas_values.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ember {

int64_t canvasWholeNumber(emRef v)
{
    const double d = fromEmberDouble(v);
    if (std::isnan(d)) return 0;
    // 2^63 is exact as a double while the largest int64_t is not, so the test uses 2^63 with >=.
    // Whatever passes both tests can be cast without overflow; -2^63 itself fits, hence the plain
    // < below.
    if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

int32_t canvasInt(emRef v)
{
    const int64_t whole = canvasWholeNumber(v);
    if (whole > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (whole < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(whole);
}

uint8_t canvasAlignment(emRef v)
{
    // The step through uint64_t gives negative numbers a defined bit pattern: -1 becomes all ones,
    // of which the mask leaves 255.
    return static_cast<uint8_t>(static_cast<uint64_t>(canvasWholeNumber(v)) & 0xffu);
}

// `out` needs room for `n` doubles. A throw at a later element leaves the earlier ones written, so
// callers pass a local array.
void canvasNumbers(emRef v, int n, double* out)
{
    if (!emIsVector(v)) throw bad_ember_cast("Not a vector");
    if (emVec_size(v) != n) throw bad_ember_cast("Expected vector with " + std::to_string(n) + " elements");
    for (int i = 0; i < n; ++i) {
        // Numbers are read in place; only other values go through the general conversion.
        const emRef e = emVec_get(v, i);
        out[i] = emIsNum(e) ? e.u.num : fromEmberDouble(e);
    }
}

namespace {

// 64 bits hold any sum of two 32-bit numbers: 2147483647 + 10 is computed as 2147483657 and then
// held at 2147483647.
int32_t heldSum(int32_t a, int32_t b)
{
    const int64_t s = int64_t(a) + int64_t(b);
    if (s > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (s < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(s);
}

// Filled in place, without a host copy of the values.
emRef numbers(emContext* c, std::initializer_list<double> values)
{
    emRef v = emNewVector(c);
    // Sized first, because the loop stores into slots that must already exist.
    emVec_setsize(c, v, int(values.size()));
    int i = 0;
    for (double d : values) emVec_set(v, i++, emNum(d));
    return v;
}

int32_t heldInt(double d)
{
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}

// Numbers beyond the float range are held at its limits (a bare cast would be undefined).
float heldFloat(double d)
{
    // Infinities and NaN fail both tests and keep their meaning through the cast; 1e300 becomes
    // the largest float.
    constexpr double most = std::numeric_limits<float>::max();
    if (d > most && std::isfinite(d)) return std::numeric_limits<float>::max();
    if (d < -most && std::isfinite(d)) return -std::numeric_limits<float>::max();
    return static_cast<float>(d);
}

}  // namespace

// [10, 20, 30, 40] gives the corners (10, 20) and (40, 60). Each number is truncated before the
// sum, so x = 0.6 with width 0.6 ends at 0, not at 1.
KSRect<int> Converter<KSRect<int>>::from(emContext*, emRef v)
{
    double n[4];
    canvasNumbers(v, 4, n);
    const int32_t x = heldInt(n[0]), y = heldInt(n[1]), w = heldInt(n[2]), h = heldInt(n[3]);
    return KSRect<int>(x, y, heldSum(x, w), heldSum(y, h));
}

emRef Converter<KSRect<int>>::to(emContext* c, const KSRect<int>& r)
{
    // Differences in double: a rectangle spanning the whole 32-bit range does not overflow.
    return numbers(c, {double(r.l()), double(r.t()), double(r.r()) - r.l(), double(r.b()) - r.t()});
}

emRef Converter<KSVec2<int>>::to(emContext* c, const KSVec2<int>& p) { return numbers(c, {double(p.x()), double(p.y())}); }

osg::Vec2f Converter<osg::Vec2f>::from(emContext*, emRef v)
{
    double n[2];
    canvasNumbers(v, 2, n);
    return osg::Vec2f(heldFloat(n[0]), heldFloat(n[1]));
}

emRef Converter<osg::Vec2f>::to(emContext* c, const osg::Vec2f& p) { return numbers(c, {p.x(), p.y()}); }

osg::Vec4f Converter<osg::Vec4f>::from(emContext*, emRef v)
{
    double n[4];
    canvasNumbers(v, 4, n);
    return osg::Vec4f(heldFloat(n[0]), heldFloat(n[1]), heldFloat(n[2]), heldFloat(n[3]));
}

// A text is only carried along, not parsed; `rgba` is filled for vectors alone.
CanvasColor Converter<CanvasColor>::from(emContext* c, emRef v)
{
    CanvasColor color;
    if (emIsString(v)) {
        color.isText = true;
        color.text = fromEmberString(c, v);
    } else {
        color.rgba = Converter<osg::Vec4f>::from(c, v);
    }
    return color;
}

emRef Converter<osg::BoundingBox>::to(emContext* c, const osg::BoundingBox& b)
{
    return numbers(c, {b.xMin(), b.yMin(), b.xMax(), b.yMax()});
}

}  // namespace ember
