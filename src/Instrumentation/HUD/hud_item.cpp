/*
 * Reads the settings HUD items share from their layout element and turns drawing requests into
 * entries of the HUD's lists. Lines, circles, arcs and texts are queued there, whereas bullets go
 * straight to the backend set for the frame, so that backend must be set on the drawing thread
 * first. Numbers become text in three steps that must agree: checkFormat classifies a format,
 * screenFormat prepares it for that type, and formatNumber prints with the screened result and the
 * same type.
 */
#include "src/Instrumentation/HUD/hud_items.hpp"

#include "src/Instrumentation/HUD/hud_gl.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/printf_format.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

// Thread-local and not owning: a backend set on one thread is null on every other, and it must
// outlive its use here.
thread_local HUDGL* frameBackend = nullptr;

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// "horizontal" is accepted but sets no bit, since it is the absence of VERTICAL; that is why -1,
// not 0, marks an unknown word.
int optionFlags(const std::string& word)
{
    if (word == "vertical")
        return HUD::VERTICAL;
    if (word == "horizontal")
        return 0;
    if (word == "top")
        return HUD::TOP;
    if (word == "bottom")
        return HUD::BOTTOM;
    if (word == "left")
        return HUD::LEFT;
    if (word == "right")
        return HUD::RIGHT;
    if (word == "both")
        return HUD::BOTH;
    if (word == "noticks")
        return HUD::NOTICKS;
    if (word == "notext")
        return HUD::NOTEXT;
    return -1;
}

} // namespace

HUDGL* HUD::Item::frameGL() { return frameBackend; }
void HUD::Item::setFrameGL(HUDGL* gl) { frameBackend = gl; }

HUD::Item::Item(HUD* hud, const KSPropertyNode* n, float x, float y)
    : _hud(hud), _name(n->getStringValue("name", "[unnamed]")), _digits(n->getIntValue("digits", 0))
{
    if (const KSPropertyNode* cond = n->getNode("condition"))
        _condition = ksReadCondition(theGlobalState ? theGlobalState->getPropRoot() : nullptr, cond);

    // The offsets shift the position only, not the size: x 10 with an offset of 320 and a width of
    // 100 gives _x 330 and a centre at 380.
    _x = n->getFloatValue("x", 0.0f) + x;
    _y = n->getFloatValue("y", 0.0f) + y;
    _w = n->getFloatValue("width", 0.0f);
    _h = n->getFloatValue("height", 0.0f);

    for (const KSPropertyNode_ptr& option : n->getChildren("option")) {
        const char* text = option->getStringValue();
        // Building a std::string from a null pointer is undefined, so null becomes the empty word.
        const std::string word = text ? text : "";
        const int flags = optionFlags(word);
        if (flags < 0)
            KS_LOG(KS_INPUT, KS_WARN, "HUD: unsupported option: " << word);
        else
            _options |= flags;
    }
    // Must follow the option loop, as VERTICAL decides whether the scale runs along the height or
    // the width.
    _scale_span = (_options & VERTICAL) ? _h : _w;
    _center_x = float(double(_x) + double(_w) * 0.5);
    _center_y = float(double(_y) + double(_h) * 0.5);
}

bool HUD::Item::isEnabled() { return !_condition || _condition->test(); }

void HUD::Item::drawLine(float x1, float y1, float x2, float y2) { _hud->lineList().add(LineSegment{x1, y1, x2, y2}); }

void HUD::Item::drawStippleLine(float x1, float y1, float x2, float y2)
{
    _hud->stippleLineList().add(LineSegment{x1, y1, x2, y2});
}

void HUD::Item::drawText(float x, float y, const char* msg, int align, int digits)
{
    _hud->textList().add(TextEntry(_hud->textList().font(), x, y, msg, align, digits));
}

// Points are pi / r radians apart, a constant arc length of pi units whatever the radius. The end
// angle itself is never added: r 10 from 0 to 1 rad steps by 0.314 and gives four points, at 0,
// 0.314, 0.628 and 0.942.
std::vector<std::array<float, 2>> hudArcPoints(float xc, float yc, float start, float end, float r)
{
    std::vector<std::array<float, 2>> points;
    // A radius that is not positive would step backwards (or not at all) for good.
    if (!(r > 0.0f) || !std::isfinite(r) || !std::isfinite(start) || !std::isfinite(end))
        return points;
    const float step = kPi / r;
    // An arc no longer than one step gives no points at all; for a full circle that means a radius
    // of about 0.5 or less.
    if (!(start + step < end))
        return points;
    points.push_back({xc + r * std::cos(start), yc + r * std::sin(start)});
    // Small radii step in whole segments of arc length pi; huge ones are bounded by the
    // float steps themselves (a step below the angle's precision ends the loop).
    for (float angle = start + step; angle < end; angle += step) {
        points.push_back({xc + r * std::cos(angle), yc + r * std::sin(angle)});
        // The size test comes after the push, so the list holds 100001 points at most.
        if (angle + step == angle || points.size() > 100000)
            break;
    }
    return points;
}

void HUD::Item::drawCircle(float xc, float yc, float r)
{
    const auto points = hudArcPoints(xc, yc, 0.0f, kTwoPi, r);
    // Starting at 1 pairs each point with the one before it, and an empty list draws nothing.
    for (std::size_t i = 1; i < points.size(); ++i)
        drawLine(points[i - 1][0], points[i - 1][1], points[i][0], points[i][1]);
}

void HUD::Item::drawArc(float xc, float yc, float start, float end, float r)
{
    // Angles arrive in degrees here, and the end must exceed the start or nothing is drawn.
    const auto points = hudArcPoints(xc, yc, start * 0.017453292f, end * 0.017453292f, r);
    for (std::size_t i = 1; i < points.size(); ++i)
        drawLine(points[i - 1][0], points[i - 1][1], points[i][0], points[i][1]);
}

void HUD::Item::drawBullet(float x, float y, float size)
{
    HUDGL* gl = frameGL();
    if (!gl)
        return;
    // Smoothing and size are set before begin, since the GL refuses such state changes between
    // begin and end. Afterwards the size goes to 1 and smoothing to off, whatever they were
    // before.
    gl->enable(GL_POINT_SMOOTH);
    gl->pointSize(size);
    gl->begin(GL_POINTS);
    gl->vertex(x, y);
    gl->end();
    gl->pointSize(1.0f);
    gl->disable(GL_POINT_SMOOTH);
}

HUD::Item::FormatType HUD::Item::checkFormat(const char* f)
{
    if (!f)
        return NONE;
    // Stops at the first % that is not part of a "%%" pair, or at the terminator, which then
    // yields NONE.
    for (; *f; ++f) {
        if (*f == '%') {
            if (f[1] == '%')
                ++f;
            else
                break;
        }
    }
    if (*f++ != '%')
        return NONE;
    // One flag at most: "%-5d" passes, "%-+5d" ends as INVALID. A leading 0 is taken by the width
    // digits.
    if (*f == ' ' || *f == '#' || *f == '+' || *f == '-')
        ++f;
    while (std::isdigit(static_cast<unsigned char>(*f)))
        ++f;
    if (*f == '.') {
        ++f;
        while (std::isdigit(static_cast<unsigned char>(*f)))
            ++f;
    }
    // Only a single l is taken, so "%lld" and "%ls" are both INVALID.
    const bool l = *f == 'l';
    if (l)
        ++f;
    FormatType type;
    if (*f == 'd')
        type = l ? LONG : INT;
    else if (*f == 'f')
        type = l ? DOUBLE : FLOAT;
    else if (*f == 's' && !l)
        type = STRING;
    else
        return INVALID;
    // Only one value is ever passed to the print, so a second conversion after the first makes the
    // format INVALID; "%d%%" stays INT.
    for (++f; *f; ++f) {
        if (*f == '%') {
            if (f[1] == '%')
                ++f;
            else
                return INVALID;
        }
    }
    return type;
}

HUD::Scale::Scale(HUD* hud, const KSPropertyNode* n, float x, float y)
    : Item(hud, n, x, y),
      _input(n->getNode("input"), 1.0f, 0.0f, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max()),
      _major_divs(n->getFloatValue("major-divisions", 0.0f)),
      _minor_divs(n->getFloatValue("minor-divisions", 0.0f)),
      _modulo(static_cast<unsigned int>(n->getIntValue("modulo", 0)))
{
    if (n->hasValue("display-span"))
        _range_span = n->getFloatValue("display-span");
    else
        _range_span = _input.max() - _input.min();
    // Divided before the sign is dropped, so a negative span survives in the factor: 200 units
    // over a display-span of -100 gives a factor of -2 and a span of 100.
    _display_factor = _scale_span / _range_span;
    if (_range_span < 0.0f)
        _range_span = -_range_span;
}

std::string HUD::Item::screenFormat(const std::string& format, FormatType type)
{
    using keelson::strutils::PrintfArgument;
    using keelson::strutils::sanitizePrintfFormat;
    switch (type) {
    case NONE: return sanitizePrintfFormat(format, {});
    case INT: return sanitizePrintfFormat(format, {PrintfArgument::Int});
    case LONG: {
        // The one conversion carries an "l" before its "d": made "ll" for a 64-bit value.
        std::string wide = format;
        // Skips "%%" pairs to find the real conversion, then widens it: "%5ld ft" becomes "%5lld
        // ft", matching the long long that formatNumber passes.
        for (std::size_t i = 0; i + 1 < wide.size(); ++i) {
            if (wide[i] == '%' && wide[i + 1] == '%') {
                ++i;
                continue;
            }
            if (wide[i] == '%') {
                const std::size_t l = wide.find("ld", i);
                if (l != std::string::npos)
                    wide.insert(l, "l");
                break;
            }
        }
        return sanitizePrintfFormat(wide, {PrintfArgument::Int64});
    }
    case FLOAT:
    case DOUBLE: return sanitizePrintfFormat(format, {PrintfArgument::Double});
    case STRING: return sanitizePrintfFormat(format, {PrintfArgument::String});
    case INVALID: break;
    }
    return {};
}

void HUD::Item::formatNumber(char* buf, std::size_t size, const std::string& screened, FormatType type, float value)
{
    if (!size)
        return;
    // Terminated first, so a refused format or a STRING type leaves an empty text rather than old
    // buffer contents.
    buf[0] = '\0';
    if (screened.empty())
        return;
    // Values past an int are clamped before the cast (a cast of those or of NaN is undefined).
    auto whole = [](float v) -> int {
        // NaN fails both comparisons below and would reach the cast, so it is caught first.
        if (std::isnan(v))
            return 0;
        // As a float this limit rounds up to 2147483648, so every float below it fits an int.
        if (v >= 2147483647.0f)
            return std::numeric_limits<int>::max();
        if (v <= -2147483648.0f)
            return std::numeric_limits<int>::min();
        return static_cast<int>(v);
    };
    switch (type) {
    case NONE: std::snprintf(buf, size, screened.c_str(), 0); break;
    case INT: std::snprintf(buf, size, screened.c_str(), whole(value)); break;
    // The value still passes through the int clamp, so LONG prints nothing beyond the int range.
    case LONG: std::snprintf(buf, size, screened.c_str(), static_cast<long long>(whole(value))); break;
    case FLOAT:
    case DOUBLE: std::snprintf(buf, size, screened.c_str(), static_cast<double>(value)); break;
    case STRING:
    case INVALID: break;
    }
}
