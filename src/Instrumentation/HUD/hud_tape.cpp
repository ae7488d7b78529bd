/*
 * Draws a scale strip with tick marks, labels and an optional pointer, laid out horizontally or
 * vertically. The constructor settles the number format and the mark spacing once; draw() then
 * reads the input and hands the value to one of two layout methods. These draw end lines, caps and
 * pointer, then pass a lambda to forEachMark, which walks the scale and calls back with the
 * position, rank and value of each mark that is to be shown. The lambda draws the tick and, for a
 * major mark, a label if labelFits accepts its box.
 */
#include "src/Instrumentation/HUD/hud_items.hpp"

#include "src/Instrumentation/HUD/hud_gl.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>
#include <cstring>

namespace {

// More marks than any tape can show: a bound for tapes whose steps do not advance.
constexpr int kMaxMarks = 4096;

} // namespace

HUD::Tape::Tape(HUD* hud, const KSPropertyNode* n, float x, float y)
    : Scale(hud, n, x, y),
      _draw_tick_bottom(n->getBoolValue("tick-bottom", false)),
      _draw_tick_top(n->getBoolValue("tick-top", false)),
      _draw_tick_right(n->getBoolValue("tick-right", false)),
      _draw_tick_left(n->getBoolValue("tick-left", false)),
      _draw_cap_bottom(n->getBoolValue("cap-bottom", false)),
      _draw_cap_top(n->getBoolValue("cap-top", false)),
      _draw_cap_right(n->getBoolValue("cap-right", false)),
      _draw_cap_left(n->getBoolValue("cap-left", false)),
      _marker_offset(n->getFloatValue("marker-offset", 0.0f)),
      _label_offset(n->getFloatValue("label-offset", 3.0f)),
      _label_gap(n->getFloatValue("label-gap-width", 0.0f) / 2.0f),
      _pointer(n->getBoolValue("enable-pointer", true)),
      _format(n->getStringValue("format", "%d"))
{
    _buf[0] = '\0';
    // The visible span starts as the whole range, and half of it is the distance in input units
    // from the strip's start to the value on a sliding scale.
    _val_span = _range_span;
    _half_width_units = _range_span * 0.5f;

    const std::string pointerType = n->getStringValue("pointer-type", "");
    // An unknown or absent name falls to the second choice here and in the two settings below: a
    // fixed pointer, line ticks, variable length.
    _pointer_type = pointerType == "moving" ? MOVING : FIXED;
    const std::string tickType = n->getStringValue("tick-type", "");
    _tick_type = tickType == "bullet" ? BULLET : LINE;
    const std::string tickLength = n->getStringValue("tick-length", "");
    _tick_length = tickLength == "constant" ? CONSTANT : VARIABLE;

    _format_type = checkFormat(_format.c_str());
    // A label is always printed from a number, so any other format gives way to "%d". Format and
    // type are replaced together because screenFormat below takes them as a pair.
    if (_format_type != INT && _format_type != LONG && _format_type != FLOAT && _format_type != DOUBLE) {
        KS_LOG(KS_INPUT, KS_ALERT, "HUD: invalid <format> '" << _format << "' in <tape> '" << _name
               << "' (must be number format)");
        _format = "%d";
        _format_type = INT;
    }
    _screened = screenFormat(_format, _format_type);

    // Without minor divisions the walk steps by whole major ones, and a ratio of 0 tells
    // forEachMark to treat each mark as major.
    if (_minor_divs == 0.0f) {
        _div_ratio = 0;
        _minor_divs = _major_divs;
    } else {
        // Adding 0.5 before truncation rounds to the nearest whole ratio, so a quotient just under
        // 4 still counts as 4: major 10 and minor 2.5 give 4.5, hence 4. The check keeps infinite,
        // NaN or huge quotients away from the int conversion.
        const float ratio = _major_divs / _minor_divs + 0.5f;
        _div_ratio = std::isfinite(ratio) && std::fabs(ratio) < 1e9f ? int(ratio) : 0;
    }

    // Only a maximum within an int has an odd or even whole value.
    _odd_type = false;
    const float top = _input.max() + 0.5f;
    // A NaN fails both comparisons and leaves the flag false. Otherwise the maximum is rounded
    // first: 99 gives 99.5, then 99, which is odd; 100 gives 100, which is even.
    if (top < 2147483648.0f && top > -2147483648.0f)
        _odd_type = int(std::floor(top)) & 1;
}

// The result points into _buf, so it holds only until the next call; callers must use it before
// formatting another mark.
const char* HUD::Tape::formatValue(float value)
{
    // Rounding in the walk can leave a tiny remainder where zero is meant. Replacing it, and a
    // negative zero, with plain 0 keeps a minus sign off the zero label.
    if (std::fabs(value) < 1e-8f)
        value = 0.0f;
    formatNumber(_buf, sizeof _buf, _screened, _format_type, value);
    return _buf;
}

void HUD::Tape::draw()
{
    if (!_input.isValid())
        return;
    const float value = _input.getFloatValue();
    if (option_vert())
        drawVertical(value);
    else
        drawHorizontal(value);
}

void HUD::Tape::drawFixedPointer(float x1, float y1, float x2, float y2, float x3, float y3)
{
    HUDGL* gl = frameGL();
    if (!gl)
        return;
    // A strip of three points gives two strokes meeting at the second point, the tip; the side
    // opposite the tip stays open.
    gl->begin(GL_LINE_STRIP);
    gl->vertex(x1, y1);
    gl->vertex(x2, y2);
    gl->vertex(x3, y3);
    gl->end();
}

template <class MarkFn>
void HUD::Tape::forEachMark(float start, float low, float high, MarkFn mark)
{
    // Steps that cannot advance (no divisions, an infinite span, values that are not
    // numbers) draw no marks.
    if (!(_major_divs > 0.0f) || !(_minor_divs > 0.0f) || !std::isfinite(_major_divs) || !std::isfinite(_display_factor) ||
        _display_factor == 0.0f || !std::isfinite(start))
        return;
    // The walk begins at the major multiple at or below start, so that index 0 is a major mark and
    // i % _div_ratio finds the others. With start 93, major 10 and minor 5, base is 90 and the
    // marks run 90 major, 95 minor, 100 major. floor also keeps the base below a negative start:
    // -3 gives -10, not 0.
    const float base = std::floor(start / _major_divs) * _major_divs;
    for (int i = 0; i < kMaxMarks; ++i) {
        float v = float(i) * _minor_divs + base;
        // Values rise with i, so one below the minimum is skipped while one above the maximum ends
        // the walk. A wrapping scale has no such ends.
        if (_modulo == 0) {
            if (v < _input.min())
                continue;
            if (v > _input.max())
                break;
        }
        // The position comes from the unwrapped value. With start 93, factor 4 and low 100, the
        // mark at 95 lands at 108, while the one at 90 lands at 88 and is skipped.
        const float q = (v - start) * _display_factor + low;
        if (!std::isfinite(q))
            break;
        // Marks closer than 2 units to either end of the strip are left out.
        if (q < low + 2.0f)
            continue;
        if (q > high - 2.0f)
            break;
        const bool minor = _div_ratio != 0 && i % _div_ratio != 0;
        // Wrapping happens after the position is known and changes just the value to be labelled:
        // with _modulo 360, -10 becomes 350 and 370 becomes 10. Minor marks carry no label and
        // keep the raw value.
        if (!minor && _modulo)
            v = std::fmod(float(_modulo) + v, float(_modulo));
        mark(q, minor, v);
    }
}

bool HUD::Tape::labelFits(const TextBox& box, bool vertical) const
{
    if (vertical) {
        if (box.bottom < _y || box.top > _y + _h)
            return false;
        // _label_gap is already half the configured width. The box must lie wholly on one side of
        // the gap: with centre 100 and half gap 10, a box from 85 to 95 is refused and one from
        // 112 to 120 accepted. Zero turns the test off.
        return _label_gap == 0.0f || box.top <= _center_y - _label_gap || box.bottom >= _center_y + _label_gap;
    }
    if (box.left < _x || box.right > _x + _w)
        return false;
    return _label_gap == 0.0f || box.right <= _center_x - _label_gap || box.left >= _center_x + _label_gap;
}

void HUD::Tape::drawHorizontal(float value)
{
    const float right = _x + _w;
    const float top = _y + _h;
    const float mo = _marker_offset;
    const float lo = _label_offset;
    // A moving pointer needs a scale that stands still, so it starts at the minimum. Otherwise the
    // scale slides, starting half a span below the value.
    const float start = (_pointer && _pointer_type == MOVING) ? _input.min() : value - _half_width_units;

    if (_draw_tick_left)
        drawLine(_x, _y, _x, top);
    if (_draw_tick_right)
        drawLine(right, _y, right, top);

    // On a sliding scale value - start is _half_width_units, so the fixed pointer's position does
    // not change with the value.
    const float m = (value - start) * _display_factor + _x;
    float l = _y;
    float u = top;
    const float range = _input.max() - _input.min();

    if (option_top()) {
        if (_draw_cap_bottom)
            drawLine(_x, _y, right, _y);
        u = _y + _h * 0.5f;
        if (_pointer) {
            if (_pointer_type == MOVING) {
                // The moving pointer is measured from the centre: over a range of 100 on a strip
                // 200 wide, a value of 25 puts it 50 to the right. A line runs from the centre to
                // p, then turns to the strip and ends in an arrowhead.
                const float p = _center_x + value * _w / range;
                drawLine(_center_x, _y - mo, p, _y - mo);
                drawLine(p, _y - mo, p, _y);
                drawLine(p, _y, p + 5.0f, _y - mo + 5.0f);
                drawLine(p, _y, p - 5.0f, _y - mo + 5.0f);
            } else {
                drawFixedPointer(m - _h / 4.0f, _y, m, _y + _h / 2.0f, m + _h / 4.0f, _y);
            }
        }
    }
    if (option_bottom()) {
        if (_draw_cap_top)
            drawLine(_x, top, right, top);
        l = top - _h * 0.5f;
        if (_pointer) {
            if (_pointer_type == MOVING) {
                const float p = _center_x + value * _w / range;
                drawLine(_center_x, top + mo, p, top + mo);
                drawLine(p, top + mo, p, top);
                drawLine(p, top, p + 5.0f, top + mo - 5.0f);
                drawLine(p, top, p - 5.0f, top + mo - 5.0f);
            } else {
                drawFixedPointer(m + _h / 4.0f, top, m, top - _h / 2.0f, m - _h / 4.0f, top);
            }
        }
    }

    // Variable minor ticks on a top scale lose a sixth of the height: with _h 30 a major tick is
    // 15 long and a minor one 10.
    const float t = float(double(_h) / 6.0);
    forEachMark(start, _x, right, [&](float q, bool minor, float v) {
        if (minor) {
            if (option_both()) {
                if (_tick_length == VARIABLE) {
                    drawLine(q, _y, q, l - 4.0f);
                    drawLine(q, u + 4.0f, q, top);
                } else {
                    drawLine(q, _y, q, l);
                    drawLine(q, u, q, top);
                }
            } else if (option_top()) {
                drawLine(q, l, q, _tick_length == VARIABLE ? u - t : u);
            } else {
                drawLine(q, _tick_length == VARIABLE ? l + 4.0f : l, q, u);
            }
            return;
        }
        float ax, ay;
        int align;
        if (option_both()) {
            drawLine(q, _y, q, u);
            drawLine(q, u, q, top);
            ax = q;
            ay = l;
            align = HCENTER | VCENTER;
        } else {
            drawLine(q, l, q, u);
            ax = q;
            if (option_top()) {
                ay = top - lo;
                align = HCENTER | TOP;
            } else {
                ay = _y + lo;
                align = HCENTER | BOTTOM;
            }
        }
        if (option_notext())
            return;
        const char* s = formatValue(v);
        const TextBox box = _hud->textList().align(s, align, ax, ay);
        if (labelFits(box, false))
            drawText(ax, ay, s);
    });
}

void HUD::Tape::drawVertical(float value)
{
    const float right = _x + _w;
    const float top = _y + _h;
    const float mo = _marker_offset;
    const float lo = _label_offset;
    const float start = (_pointer && _pointer_type == MOVING) ? _input.min() : value - _half_width_units;
    const float vmin = _input.min();
    const float vmax = _input.max();
    const float range = vmax - vmin;

    if (_draw_tick_bottom)
        drawLine(_x, _y, right, _y);
    if (_draw_tick_top)
        drawLine(_x, top, right, top);

    float a = _x;
    float b = right;

    // Height at which the moving pointer's stem starts: the bottom if no value is negative, the
    // centre for symmetric limits, else in proportion. Limits -20 and 80 on a strip 200 high put
    // it 40 above the bottom.
    auto zeroMark = [&]() -> float {
        if (vmin >= 0.0f)
            return _y;
        if (vmax + vmin == 0.0f)
            return _center_y;
        if (_odd_type)
            return float(_y + (1.0 - vmin) * _h / (double(vmax) - vmin));
        return float(_y + (0.0 - vmin) * _h / (double(vmax) - vmin));
    };
    // For an odd maximum, the 1 taken off here cancels the 1 added in zeroMark's proportional
    // case. With limits -20 and 79 and height 198, the stem starts at 42, and a value of 30 adds
    // 29 * 2, giving 100, which is (30 + 20) * 2.
    auto pointerHeight = [&](float z) -> float {
        if (_odd_type)
            return float(z + (double(value) - 1.0) * _h / range);
        return z + _h * value / range;
    };

    if (option_left()) {
        if (_draw_cap_right)
            drawLine(right, _y, right, top);
        a = float(right - double(_w) / 3.0);
        if (_pointer) {
            if (_pointer_type == MOVING) {
                const float z = zeroMark();
                const float o = pointerHeight(z);
                const float xr = right + mo;
                drawLine(xr, z, xr, o);
                drawLine(xr, o, right, o);
                drawLine(right, o, xr - 5.0f, o + 5.0f);
                drawLine(right, o, xr - 5.0f, o - 5.0f);
            } else {
                drawFixedPointer(right + mo, _center_y + _w / 6.0f, a + mo, _center_y, right + mo, _center_y - _w / 6.0f);
            }
        }
    }
    if (option_right()) {
        if (_draw_cap_left)
            drawLine(_x, _y, _x, top);
        b = float(_x + double(_w) / 3.0);
        if (_pointer) {
            if (_pointer_type == MOVING) {
                const float z = zeroMark();
                const float o = pointerHeight(z);
                const float xl = _x - mo;
                drawLine(xl, z, xl, o);
                drawLine(xl, o, _x, o);
                drawLine(_x, o, xl + 5.0f, o + 5.0f);
                drawLine(_x, o, xl + 5.0f, o - 5.0f);
            } else {
                drawFixedPointer(_x - mo, _center_y + _w / 6.0f, b - mo, _center_y, _x - mo, _center_y - _w / 6.0f);
            }
        }
    }
    // This must follow the left and right blocks, because it replaces the a and b they set. With
    // _x 100 and _w 60 it gives a = 120 and b = 140, leaving the middle third between the ticks.
    if (option_both()) {
        a = float(_x + double(_w) / 3.0);
        b = float(right - double(_w) / 3.0);
    }

    // Half the length of a one-sided major tick, which spans a third of the width.
    const float t = float(double(_w) / 6.0);
    forEachMark(start, _y, top, [&](float q, bool minor, float v) {
        if (minor) {
            if (option_both()) {
                if (_tick_type == LINE) {
                    drawLine(_x, q, a, q);
                    drawLine(b, q, right, q);
                } else {
                    drawBullet(_x, q, 3.0f);
                }
            } else if (option_left()) {
                if (_tick_type == LINE)
                    drawLine(_tick_length == VARIABLE ? a + t : a, q, b, q);
                else
                    drawBullet(a + 4.0f, q, 3.0f);
            } else {
                if (_tick_type == LINE)
                    drawLine(a, q, _tick_length == VARIABLE ? b - t : b, q);
                else
                    drawBullet(b - 4.0f, q, 3.0f);
            }
            return;
        }
        float ax, ay = q;
        int align;
        if (option_both()) {
            if (_tick_type == LINE) {
                drawLine(_x, q, a, q);
                drawLine(a, q, right, q);
            } else {
                drawBullet(_x, q, 5.0f);
            }
            ax = a;
            align = HCENTER | VCENTER;
        } else {
            if (_tick_type == LINE)
                drawLine(a, q, b, q);
            else
                drawBullet(a + 4.0f, q, 5.0f);
            if (option_left()) {
                ax = a - lo;
                align = VCENTER | RIGHT;
            } else {
                ax = b + lo;
                align = VCENTER | LEFT;
            }
        }
        if (option_notext())
            return;
        const char* s = formatValue(v);
        const TextBox box = _hud->textList().align(s, align, ax, ay);
        if (labelFits(box, true))
            drawText(ax, ay, s);
    });
}
