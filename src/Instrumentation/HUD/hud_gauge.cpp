/*
 * Draws two instruments: a straight scale with marks and a pointer, and a ring of dots with an
 * arrowhead and a number. Both stop early on an invalid input and read it once per draw, because
 * each read advances its damping. The gauge's vertical and horizontal forms share forEachMark and
 * label, and place marks and pointer with the same mapping, which keeps them in step. The dial
 * sends its dots straight to the GL, but its arrow and number go through drawLine and drawText.
 */
#include "src/Instrumentation/HUD/hud_items.hpp"

#include "src/Instrumentation/HUD/hud_gl.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

/// A division as a whole divisor; 0 when it cannot mark anything (under 1 or not finite).
int wholeDivisor(float divisions)
{
    // Written as a negation so that NaN fails too; the upper bound keeps the conversion to int in
    // range. 2.7 gives 2, 0.5 gives 0.
    if (!(divisions >= 1.0f) || divisions > 1e9f)
        return 0;
    return int(divisions);
}

} // namespace

// ---- gauge ----------------------------------------------------------------------------------

HUD::Gauge::Gauge(HUD* hud, const KSPropertyNode* n, float x, float y) : Scale(hud, n, x, y) {}

// Calls mark for each whole number from int(lo) to int(hi), even one on neither division: with
// divisions 5 and 10, 15 is minor only and 20 is both. Input limits left at their defaults exceed
// 1e9, so such a gauge gets no marks.
template <class MarkFn>
void HUD::Gauge::forEachMark(MarkFn mark) const
{
    const float lo = _input.min(), hi = _input.max();
    if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(_display_factor))
        return;
    if (std::fabs(lo) > 1e9f || std::fabs(hi) > 1e9f || double(hi) - double(lo) > kMaxMarks)
        return;
    const int minor = wholeDivisor(_minor_divs);
    const int major = wholeDivisor(_major_divs);
    if (!minor && !major)
        return;
    const int last = int(hi) + 1;
    for (int i = int(lo); i < last; ++i)
        mark(i, minor && i % minor == 0, major && i % major == 0);
}

void HUD::Gauge::label(char (&buf)[32], int i) const
{
    const double v = double(i) * double(_input.factor());
    // The range is checked first because converting a value outside int is undefined; the fraction
    // is dropped toward zero, so 5 at factor 0.5 reads "2".
    const int whole = std::isfinite(v) && std::fabs(v) < 2147483647.0 ? int(v) : 0;
    std::snprintf(buf, sizeof buf, "%d", whole);
}

void HUD::Gauge::draw()
{
    if (!_input.isValid())
        return;
    const float v = _input.getFloatValue();
    if (option_vert())
        drawVertical(v);
    else
        drawHorizontal(v);
}

void HUD::Gauge::drawVertical(float v)
{
    const float right = _x + _w, top = _y + _h;
    const float lo = _input.min();
    drawLine(_x, _y, right, _y);
    drawLine(_x, top, right, top);

    // a and b bound the marks. For x = 0 and width 30, left alone gives 20 to 30 and right alone 0
    // to 10; with both, the swap leaves 10 and 20, the edges of a middle column kept for labels.
    float a = _x, b = right;
    if (option_left()) {
        drawLine(right, _y, right, top);
        a = float(double(right) - double(_w) / 3.0);
    }
    if (option_right()) {
        drawLine(_x, _y, _x, top);
        b = float(double(_x) + double(_w) / 3.0);
    }
    if (option_both())
        std::swap(a, b);

    if (!option_noticks()) {
        forEachMark([&](int i, bool minor, bool major) {
            const float r = (float(i) - lo) * _display_factor + _y;
            if (minor) {
                if (option_both()) {
                    drawLine(_x, r, a - 3, r);
                    drawLine(b + 3, r, right, r);
                } else if (option_left()) {
                    drawLine(a + 3, r, b, r);
                } else {
                    drawLine(a, r, b - 3, r);
                }
            }
            if (major) {
                if (option_both()) {
                    drawLine(_x, r, a, r);
                    drawLine(b, r, right, r);
                } else {
                    drawLine(a, r, b, r);
                }
                if (!option_notext()) {
                    char buf[32];
                    label(buf, i);
                    if (option_both())
                        drawText(_center_x, r, buf, HCENTER | VCENTER);
                    else if (option_left())
                        drawText(a, r, buf, VCENTER | RIGHT);
                    else
                        drawText(b, r, buf, VCENTER | LEFT);
                }
            }
        });
    }

    // With lo = -10, display factor 2 and y = 100, a value of 0 lands at 120. A NaN reading drops
    // only the pointer, as the frame and marks are already drawn.
    const float c = (v - lo) * _display_factor + _y;
    if (!std::isfinite(c))
        return;
    if (option_right()) {
        drawLine(_x, c + 5, b, c);
        drawLine(b, c, _x, c - 5);
    }
    if (option_left()) {
        drawLine(right, c + 5, a, c);
        drawLine(a, c, right, c - 5);
    }
}

void HUD::Gauge::drawHorizontal(float v)
{
    const float right = _x + _w, top = _y + _h;
    const float lo = _input.min();
    drawLine(_x, _y, _x, top);
    drawLine(right, _y, right, top);

    const float c = (v - lo) * _display_factor + _x;
    const float d = float(double(_h) * 0.25);
    // l and u bound the marks. With y = 0 and height 20, top gives 0 to 10 and bottom 10 to 20;
    // with both they meet at 10, and with neither the marks take the full height.
    float l = _y, u = top;
    const bool pointer = std::isfinite(c);
    if (option_top()) {
        drawLine(_x, _y, right, _y);
        u = float(double(_y) + double(_h) * 0.5);
        if (pointer) {
            drawLine(c - d, _y, c, u);
            drawLine(c, u, c + d, _y);
        }
    }
    if (option_bottom()) {
        drawLine(_x, top, right, top);
        l = float(double(top) - double(_h) * 0.5);
        if (pointer) {
            drawLine(c + d, top, c, l);
            drawLine(c, l, c - d, top);
        }
    }

    forEachMark([&](int i, bool minor, bool major) {
        // The conversion to int cuts toward zero, so a lower limit of 2.5 starts the walk at 2,
        // off the scale; with a modulo such a mark is kept.
        if (_modulo == 0 && float(i) < lo)
            return;
        const float q = (float(i) - lo) * _display_factor + _x;
        if (minor) {
            if (option_both()) {
                drawLine(q, _y, q, l - 4);
                drawLine(q, u + 4, q, top);
            } else if (option_top()) {
                drawLine(q, l, q, u - 4);
            } else {
                drawLine(q, l + 4, q, u);
            }
        }
        if (major && q - 10 > _x && q + 10 < right) {
            char buf[32];
            // Modulo 360 turns 370 into 10, and a negative number keeps its sign, so -10 stays
            // -10. The input's factor is applied afterwards, in label.
            label(buf, _modulo ? int(i % int64_t(_modulo)) : i);
            if (option_both()) {
                drawLine(q, _y, q, l);
                drawLine(q, u, q, top);
                if (!option_notext())
                    drawText(q, l, buf, HCENTER | VCENTER);
            } else {
                drawLine(q, l, q, u);
                if (!option_notext()) {
                    if (option_top())
                        drawText(q, top, buf, HCENTER | TOP);
                    else
                        drawText(q, _y, buf, HCENTER | BOTTOM);
                }
            }
        }
    });
}

// ---- dial -----------------------------------------------------------------------------------

HUD::Dial::Dial(HUD* hud, const KSPropertyNode* n, float x, float y)
    : Scale(hud, n, x, y), _radius(n->getFloatValue("radius", 0.0f)), _divisions(n->getIntValue("divisions", 0))
{
}

std::string HUD::Dial::valueText(float v, float x, float& penX)
{
    if (!std::isfinite(v) || std::fabs(v) >= 360.0f)
        return {};
    const int n = std::abs(int(v));
    // Values strictly between -1 and 1 show no number, and penX is then left untouched.
    if (n == 0)
        return {};
    penX = n < 10 ? x : n < 100 ? x - 1 : x - 2;
    char buf[80];
    std::snprintf(buf, sizeof buf, "%3.1f\n", double(v));
    return buf;
}

void HUD::Dial::draw()
{
    if (!_input.isValid())
        return;
    HUDGL* gl = frameGL();
    // A negative count would step backwards for good: no dots then.
    if (gl && _divisions >= 0 && std::isfinite(_radius)) {
        gl->enable(GL_POINT_SMOOTH);
        gl->pointSize(3.0f);
        gl->begin(GL_POINTS);
        // 12 divisions step by 30 degrees. Zero divides to infinity, which ends the loop after a
        // single dot at angle 0.
        const float step = float(360.0 / double(_divisions));
        for (float a = 0.0f; a < 360.0f; a += step) {
            const double rad = double(a) * 0.017453292519943295;
            gl->vertex(float(_x + _radius * std::cos(rad)), float(_y + _radius * std::sin(rad)));
        }
        gl->end();
        gl->pointSize(1.0f);
        gl->disable(GL_POINT_SMOOTH);
    }

    const float v = _input.getFloatValue();
    if (!std::isfinite(v))
        return;
    // Turns degrees clockwise from the top into radians counterclockwise from the right: 0 gives
    // pi/2, 90 gives 0.
    const float theta = float(M_PI / 2.0 - double(v) * M_PI / 180.0);
    const float tx = _x + _radius * std::cos(theta), ty = _y + _radius * std::sin(theta);
    // Two strokes of 10 units run from the tip on the ring back inward, 30 degrees to either side
    // of the radius.
    for (const double side : {double(theta) - M_PI / 6.0, double(theta) + M_PI / 6.0})
        drawLine(tx, ty, float(tx - 10.0 * std::cos(side)), float(ty - 10.0 * std::sin(side)));

    float penX = _x;
    const std::string text = valueText(v, _x, penX);
    if (!text.empty())
        drawText(penX, _y, text.c_str());
}
