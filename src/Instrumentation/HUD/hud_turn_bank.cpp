/*
 * Draws bank and sideslip together, either as ticks on an arc with two markers or as a rotated bar
 * with a sliding diamond. The constructor picks the style and reads the inputs to suit it, and
 * draw() goes on only when both inputs are valid. The arc style sends its strokes through
 * drawScaleLine, which can mirror them to the top, while the bar style issues its vertices
 * straight to the GL inside a pushed matrix.
 */
#include "src/Instrumentation/HUD/hud_items.hpp"

#include "src/Instrumentation/HUD/hud_gl.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kDegToRad = 0.017453292519943295;

float cosDeg(float deg) { return std::cos(float(double(deg) * kDegToRad)); }
float sinDeg(float deg) { return std::sin(float(double(deg) * kDegToRad)); }

/// An input whose limits are still the widest gets the narrower ones of the bar.
HUD::Input narrowed(const KSPropertyNode* node, float limit)
{
    HUD::Input input(node);
    const float lowest = -std::numeric_limits<float>::max(), highest = std::numeric_limits<float>::max();
    // Limits are replaced one by one: with a limit of 30 and only a maximum of 45 configured, the
    // range becomes -30 to 45.
    if (input.min() != lowest && input.max() != highest)
        return input;
    return HUD::Input(node, 1.0f, 0.0f, input.min() == lowest ? -limit : input.min(),
                      input.max() == highest ? limit : input.max());
}

} // namespace

HUD::TurnBankIndicator::TurnBankIndicator(HUD* hud, const KSPropertyNode* n, float x, float y)
    : Item(hud, n, x, y),
      _gap_width(n->getFloatValue("gap-width", 5.0f)),
      _bank_scale(n->getBoolValue("bank-scale", false))
{
    if (_bank_scale) {
        _bank = Input(n->getNode("bank-input"));
        _sideslip = Input(n->getNode("sideslip-input"));
    } else {
        _bank = narrowed(n->getNode("bank-input"), 30.0f);
        _sideslip = narrowed(n->getNode("sideslip-input"), 20.0f);
    }
}

void HUD::TurnBankIndicator::draw()
{
    if (!_bank.isValid() || !_sideslip.isValid())
        return;
    if (_bank_scale)
        drawBankScale();
    else
        drawBar();
}

void HUD::TurnBankIndicator::drawScaleLine(float x1, float y1, float x2, float y2)
{
    // Mirrors about the horizontal centre line: with the centre at 100, a y of 130 becomes 70.
    // Callers therefore compute for the bottom layout only.
    if (option_top()) {
        y1 = 2 * _center_y - y1;
        y2 = 2 * _center_y - y2;
    }
    drawLine(x1, y1, x2, y2);
}

void HUD::TurnBankIndicator::drawTick(float angle, float r1, float r2, int side)
{
    // The angle is counted from straight down. For 30 and a radius of 70, c is -0.5 and d about
    // -0.87, so the point lies 35 to the right and 61 below the centre. A positive side draws the
    // right tick, a negative one the left, zero both.
    const float c = cosDeg(270.0f - angle), d = sinDeg(270.0f - angle);
    if (side >= 0)
        drawScaleLine(_center_x - c * r1, _center_y + d * r1, _center_x - c * r2, _center_y + d * r2);
    if (side <= 0)
        drawScaleLine(_center_x + c * r1, _center_y + d * r1, _center_x + c * r2, _center_y + d * r2);
}

void HUD::TurnBankIndicator::drawBankScale()
{
    const float a = _bank.getFloatValue();
    const float s = _sideslip.getFloatValue();
    if (!std::isfinite(a) || !std::isfinite(s))
        return;
    const float cx = _center_x, cy = _center_y;
    // Sizes below are proportions of a radius of 70, so a width of 140 gives short ticks of 3 and
    // long ones of 5.
    const float R = float(double(_w) * 0.5);

    const float g = std::max(1.0f, float(R / 70.0));
    const float k = float(R * 6.0 / 70.0);
    drawScaleLine(cx - g, _y, cx + g, _y);
    drawScaleLine(cx - g, _y, cx - g, _y + k);
    drawScaleLine(cx + g, _y, cx + g, _y + k);
    drawScaleLine(cx - g, _y + k, cx + g, _y + k);

    const float rs = float(R - R * 3.0 / 70.0);
    const float rl = float(R - R * 5.0 / 70.0);
    drawTick(10, R, rs, 0);
    drawTick(20, R, rs, 0);
    drawTick(30, R, rl, 0);
    const int side = a > 0 ? 1 : -1;
    // The outer ticks appear only as the bank nears them, and just on the side the marker moves
    // to.
    if (std::fabs(a) > 25) {
        drawTick(45, R, rs, side);
        drawTick(60, R, rl, side);
    }
    if (std::fabs(a) > 55) {
        drawTick(90, R, rl, side);
        drawTick(135, R, rl, side);
    }

    // The triangle's tip sits slightly outside the arc, and its other corners lie 30 degrees to
    // either side of the outward direction, so it points inward.
    const float F = float(R * 0.5 / 70.0 + R);
    const float G = float(R * 3.0 / 70.0);
    const float H = float(R * 6.0 / 70.0);
    const float tx = cx + F * cosDeg(a + 270), ty = cy + F * sinDeg(a + 270);
    const float ux = tx + G * cosDeg(a + 240), uy = ty + G * sinDeg(a + 240);
    const float vx = tx + G * cosDeg(a + 300), vy = ty + G * sinDeg(a + 300);
    drawScaleLine(tx, ty, ux, uy);
    drawScaleLine(ux, uy, vx, vy);
    drawScaleLine(vx, vy, tx, ty);

    // The second marker follows bank plus sideslip: bank 20 and sideslip 5 put it at 25. With no
    // sideslip its inner edge coincides with the triangle's base.
    const float n = a + s;
    const float sx = cx + F * cosDeg(n + 270), sy = cy + F * sinDeg(n + 270);
    const float p1x = sx + G * cosDeg(n + 240), p1y = sy + G * sinDeg(n + 240);
    const float p2x = sx + G * cosDeg(n + 300), p2y = sy + G * sinDeg(n + 300);
    const float p3x = sx + H * cosDeg(n + 300), p3y = sy + H * sinDeg(n + 300);
    const float p4x = sx + H * cosDeg(n + 240), p4y = sy + H * sinDeg(n + 240);
    drawScaleLine(p1x, p1y, p2x, p2y);
    drawScaleLine(p2x, p2y, p3x, p3y);
    drawScaleLine(p3x, p3y, p4x, p4y);
    drawScaleLine(p4x, p4y, p1x, p1y);
}

void HUD::TurnBankIndicator::drawBar()
{
    HUDGL* gl = frameGL();
    const float a = _bank.getFloatValue();
    const float s = _sideslip.getFloatValue();
    // Leaving before pushMatrix keeps the push and pop paired.
    if (!gl || !std::isfinite(a) || !std::isfinite(s))
        return;
    const float L = _scale_span, D = _h, G = _gap_width;
    gl->pushMatrix();
    gl->translate(_center_x, _center_y, 0.0f);
    gl->rotate(-a, 0.0f, 0.0f, 1.0f);
    // Vertices are taken in pairs, one segment each, so their order and even number matter.
    gl->begin(GL_LINES);
    if (G != 0.0f) {
        gl->vertex(-L, 0);
        gl->vertex(-G, 0);
        gl->vertex(G, 0);
        gl->vertex(L, 0);
    } else {
        gl->vertex(-L, 0);
        gl->vertex(L, 0);
    }
    gl->vertex(G, 0);
    gl->vertex(G, -D);
    gl->vertex(-G, 0);
    gl->vertex(-G, -D);
    gl->end();
    // A sideslip of 20 moves the diamond by the bar's half length L, and 10 by half of that.
    const float o = s * 2 * L / 40;
    gl->begin(GL_LINE_LOOP);
    gl->vertex(o, -G);
    gl->vertex(o + G, 0);
    gl->vertex(o, G);
    gl->vertex(o - G, 0);
    gl->end();
    gl->popMatrix();
}
