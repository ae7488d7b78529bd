/*
 * Draws an aiming mark in one of two forms: a bullet with two circles, or a bullet with a cross
 * and a target circle placed from yaw, pitch, range and speed. The constructor reads the
 * conditions, inputs and sizes from the layout node; draw() then reads the inputs afresh at each
 * call. The active form wins, so the cross form needs the active condition false and the tachy
 * condition true.
 */
#include "src/Instrumentation/HUD/hud_items.hpp"

#include "src/Main/globals.hpp"

#include <algorithm>
#include <cmath>

namespace {

KSSharedPtr<KSCondition> readCondition(const KSPropertyNode* n, const char* name)
{
    const KSPropertyNode* node = n->getNode(name);
    if (!node)
        return {};
    return ksReadCondition(theGlobalState ? theGlobalState->getPropRoot() : nullptr, node);
}

bool test(const KSSharedPtr<KSCondition>& condition, bool absent)
{
    // The caller decides what a missing condition means: draw() passes true for the active one, so
    // a layout without active-condition gets the active form.
    return condition ? condition->test() : absent;
}

/// The input's value, or `fallback` when it has no property or reads NaN.
float valueOr(HUD::Input& input, float fallback)
{
    if (!input.isValid())
        return fallback;
    const float v = input.getFloatValue();
    return std::isnan(v) ? fallback : v;
}

} // namespace

HUD::AimingReticle::AimingReticle(HUD* hud, const KSPropertyNode* n, float x, float y)
    : Item(hud, n, x, y),
      _active_condition(readCondition(n, "active-condition")),
      _tachy_condition(readCondition(n, "tachy-condition")),
      _align_condition(readCondition(n, "align-condition")),
      _diameter(n->getNode("diameter-input")),
      _pitch(n->getNode("pitch-input")),
      _yaw(n->getNode("yaw-input")),
      _speed(n->getNode("speed-input")),
      _range(n->getNode("range-input")),
      _arc_start(n->getNode("arc-start-input")),
      _arc_stop(n->getNode("arc-stop-input")),
      _offset_x(n->getNode("offset-x-input")),
      _offset_y(n->getNode("offset-y-input")),
      _bullet_size(float(double(_w) / 6.0)),
      _inner_radius(_w * 0.5f),
      _compression(n->getFloatValue("compression-factor", 0.0f)),
      _limit_x(n->getFloatValue("limit-x", 0.0f)),
      _limit_y(n->getFloatValue("limit-y", 0.0f))
{
}

void HUD::AimingReticle::draw()
{
    const bool active = test(_active_condition, true);
    const bool tachy = test(_tachy_condition, false);
    const bool align = test(_align_condition, false);

    const float ir = _inner_radius;
    const float d = valueOr(_diameter, 2.0f);
    const float cx = _center_x + valueOr(_offset_x, 0.0f);
    const float cy = _center_y + valueOr(_offset_y, 0.0f);

    if (active) {
        drawBullet(cx, cy, _bullet_size);
        drawCircle(cx, cy, ir);
        drawCircle(cx, cy, d * ir);
        return;
    }
    if (!tachy)
        return;

    const float a0 = valueOr(_arc_start, 2.0f);
    const float a1 = valueOr(_arc_stop, 2.0f);

    drawBullet(cx, cy, _bullet_size);
    drawCircle(cx, cy, ir);
    drawLine(cx + ir, cy, cx + 3 * ir, cy);
    drawLine(cx - ir, cy, cx - 3 * ir, cy);
    drawLine(cx, cy + ir, cx, cy + 3 * ir);
    drawLine(cx, cy - ir, cx, cy - 3 * ir);

    // The prediction needs every rate and a speed to divide by: without them the cross stands alone.
    if (!_yaw.isValid() || !_pitch.isValid() || !_range.isValid() || !_speed.isValid())
        return;
    const float yaw = _yaw.getFloatValue();
    const float pitch = _pitch.getFloatValue();
    const float range = _range.getFloatValue();
    const float speed = _speed.getFloatValue();
    // With IEEE floats a zero speed gives infinity or NaN here; the next line returns before t is
    // used.
    const float t = range * 3 / speed;
    if (speed == 0.0f || !std::isfinite(t) || !std::isfinite(yaw) || !std::isfinite(pitch))
        return;

    if (align) {
        drawLine(cx - _limit_x, cy + _limit_y, cx + _limit_x, cy + _limit_y);
        drawLine(cx - _limit_x, cy - _limit_y, cx + _limit_x, cy - _limit_y);
        drawLine(cx + _limit_x, cy - _limit_y, cx + _limit_x, cy + _limit_y);
        drawLine(cx - _limit_x, cy - _limit_y, cx - _limit_x, cy + _limit_y);
    }

    const float r = d * ir;
    float tx = t * yaw * _compression + cx;
    // The circle is kept whole inside the limits, so its radius comes off each side: with cx 320,
    // _limit_x 100 and r 20, tx stays within 240 to 400. The lower bound is applied last and wins
    // when the limits are narrower than the circle.
    tx = std::max(std::min(tx, cx + _limit_x - r), cx - _limit_x + r);
    float ty = t * pitch * _compression + cy;
    ty = std::max(std::min(ty, cy + _limit_y - r), cy - _limit_y + r);
    drawCircle(tx, ty, r);

    // The arc lies outside the target circle's size: with d 2 and an inner radius of 10, that
    // circle has radius 20 and the arc radius 40.
    drawArc(cx, cy, a0, a1, (d + 2) * ir);
}
