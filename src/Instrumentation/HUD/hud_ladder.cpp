/*
 * Draws the pitch ladder and the flight markers around it. draw() works in two stages within one
 * pushed matrix: the markers are stroked at once, unrotated and outside the ladder's clip box, and
 * then the bars are collected in line and text lists and drawn rotated by roll and clipped. The
 * velocity marker's offset, worked out in the first stage, is shared by the energy marker, the
 * climb-dive marker and the moving origin of the ladder. Angles in degrees become HUD units
 * through the compression factor.
 */
#include "src/Instrumentation/HUD/hud_items.hpp"

#include "src/Instrumentation/HUD/hud_gl.hpp"

#include "src/Main/av_props.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr float kFmax = std::numeric_limits<float>::max();

} // namespace

// display-span loses its fraction here, and screen-hole is kept as half its absolute width, so 20
// leaves 10 free on each side of the centre.
HUD::Ladder::Ladder(HUD* hud, const KSPropertyNode* n, float x, float y)
    : Item(hud, n, x, y),
      _clim_dive(std::string_view(n->getStringValue("type", "")) == "climb-dive"),
      _pitch(n->getNode("pitch-input"), 1.0f, 0.0f, -kFmax, kFmax),
      _roll(n->getNode("roll-input"), 1.0f, 0.0f, -kFmax, kFmax),
      _width_units(std::trunc(n->getFloatValue("display-span", 0.0f))),
      _div_units(0),
      _scr_hole(std::fabs(n->getFloatValue("screen-hole", 0.0f)) * 0.5f),
      _zero_bar_overlength(n->getFloatValue("zero-bar-overlength", 10.0f)),
      _dive_bar_angle(n->getBoolValue("enable-dive-bar-angle", false)),
      _tick_length(n->getFloatValue("tick-length", 0.0f)),
      _compression(n->getFloatValue("compression-factor", 0.0f)),
      _dynamic_origin(n->getBoolValue("enable-dynamic-origin", false)),
      _frl(n->getBoolValue("enable-fuselage-ref-line", false)),
      _target_spot(n->getBoolValue("enable-target-spot", false)),
      _target_markers(n->getBoolValue("enable-target-markers", false)),
      _velocity_vector(n->getBoolValue("enable-velocity-vector", false)),
      _ground_velocity_vector(n->getBoolValue("enable-ground-velocity-vector", false)),
      _drift_marker(n->getBoolValue("enable-drift-marker", false)),
      _energy_marker(n->getBoolValue("enable-energy-marker", false)),
      _climb_dive_marker(n->getBoolValue("enable-climb-dive-marker", false)),
      _zenith(n->getBoolValue("enable-zenith", false)),
      _nadir(n->getBoolValue("enable-nadir", false)),
      _clip_box(std::make_unique<ClipBox>(const_cast<KSPropertyNode*>(n)->getNode("clipping")))
{
    const float divisions = std::fabs(n->getFloatValue("divisions", 0.0f));
    // The limit keeps the conversion to int in range, and a NaN fails the comparison and gives 0.
    // Zero switches the bars off, which also keeps it out of the modulo in draw().
    _div_units = divisions < 1e6f ? int(divisions) : 0;
    // A span below 1, such as 0.9, has been truncated to 0 and so gets the default too.
    if (!std::isfinite(_width_units) || _width_units == 0.0f)
        _width_units = 45.0f;
    _vmax = _width_units * 0.5f;
    _vmin = -_width_units * 0.5f;
}

// Strokes the points immediately under the current matrix, unlike the list entries, which wait for
// the end of draw().
void HUD::Ladder::drawNow(HUDGL& gl, unsigned mode, std::initializer_list<std::array<float, 2>> points)
{
    gl.begin(mode);
    for (const auto& p : points)
        gl.vertex(p[0], p[1]);
    gl.end();
}

void HUD::Ladder::circleNow(HUDGL& gl, float xc, float yc, float r)
{
    // A line strip does not join its last point to its first, so the arc has to span the full
    // turn.
    const auto points = hudArcPoints(xc, yc, 0.0f, 6.2831855f, r);
    if (points.empty())
        return;
    gl.begin(GL_LINE_STRIP);
    for (const auto& p : points)
        gl.vertex(p[0], p[1]);
    gl.end();
}

void HUD::Ladder::addText(float x, float y, const char* text, int align)
{
    _locTextList.add(TextEntry(_locTextList.font(), x, y, text, align, 0));
}

void HUD::Ladder::draw()
{
    HUDGL* glp = frameGL();
    // Leaving has to happen before pushMatrix(), or the matrix stack would be left unbalanced.
    if (!glp || !_pitch.isValid() || !_roll.isValid())
        return;
    HUDGL& gl = *glp;
    const float roll_value = float(_roll.getFloatValue() * 0.017453292519943295);
    const float pitch_value = _pitch.getFloatValue();

    gl.pushMatrix();
    // From here on coordinates are relative to the centre of the item.
    gl.translate(_center_x, _center_y, 0.0f);

    if (_frl) {
        drawNow(gl, GL_LINE_LOOP, {{-2, 0}, {0, 2}, {2, 0}, {0, -2}});
        drawNow(gl, GL_LINES, {{0, 2}, {0, 8}});
    }
    if (_target_spot)
        drawNow(gl, GL_LINE_LOOP, {{-6, 0}, {0, 6}, {6, 0}, {0, -6}});

    double up = 0, vp = 0, wp = 0;
    if (_velocity_vector || _ground_velocity_vector) {
        up = avGetDouble("/velocities/uBody-fps", 0.0);
        vp = avGetDouble("/velocities/vBody-fps", 0.0);
        wp = avGetDouble("/velocities/wBody-fps", 0.0);
    }

    if (_ground_velocity_vector) {
        // The angle is scaled to HUD units: vp 10 and up 100 give 5.71 degrees, which is 28.6
        // units at a compression of 5.
        const float gx = float(std::atan2(vp, up) * kRadToDeg * _compression);
        const float gy = float(-std::atan2(wp, up) * kRadToDeg * _compression);
        drawNow(gl, GL_LINES, {{gx - 8, gy + 8}, {gx - 2, gy + 2}, {gx + 8, gy + 8}, {gx + 2, gy + 2},
                               {gx, gy - 3}, {gx, gy - 12}});
    }

    // These stay 0 without the velocity vector, so the markers that build on them then sit at the
    // centre.
    float vel_x = 0, vel_y = 0;
    double gamma = 0, total_vel = 0;
    double ax = 0, ay = 0, az = 0;
    if (_velocity_vector) {
        const float beta = avGetFloat("/orientation/side-slip-deg", 0.0f);
        const float alpha = avGetFloat("/orientation/alpha-deg", 0.0f);
        ax = avGetDouble("/accelerations/pilot/x-accel-fps_sec", 0.0);
        ay = avGetDouble("/accelerations/pilot/y-accel-fps_sec", 0.0);
        az = avGetDouble("/accelerations/pilot/z-accel-fps_sec", 0.0);
        const double hvel = std::sqrt(vp * vp + up * up);
        total_vel = std::sqrt(wp * wp + hvel * hvel);
        // Below this speed the quotient is unsteady or divides by zero, so the angle is set to
        // level or straight up or down.
        if (hvel < 2)
            gamma = std::fabs(wp) < 2 ? 0.0 : std::copysign(90.0, wp);
        else
            gamma = std::atan(wp / hvel) * kRadToDeg;
        vel_x = _compression * beta;
        vel_y = -(_compression * alpha);
        if (_drift_marker) {
            // The drift marker moves sideways only, at 25/120 of the vector's offset: 24 units
            // become 5.
            const float dx = vel_x * 25.0f / 120.0f;
            drawNow(gl, GL_LINE_STRIP, {{dx - 6, -4}, {dx, 8}, {dx + 6, -4}});
        }
        circleNow(gl, vel_x, vel_y, 6.0f);
        drawNow(gl, GL_LINES, {{vel_x - 12, vel_y}, {vel_x - 6, vel_y}, {vel_x + 12, vel_y}, {vel_x + 6, vel_y},
                               {vel_x, vel_y + 12}, {vel_x, vel_y + 6}});
    }

    if (_target_markers) {
        KSPropertyNode* models = avGetNode("/ai/models", true);
        for (int i = 0; i < models->nChildren(); ++i) {
            KSPropertyNode* chld = models->getChild(i);
            const std::string& name = chld->getNameString();
            if (name != "tanker" && name != "aircraft" && name != "multiplayer")
                continue;
            // A model without a valid flag is skipped, while one without an in-range flag counts
            // as in range.
            if (!chld->getBoolValue("valid", false) || !chld->getBoolValue("radar/in-range", true))
                continue;
            const float h = chld->getFloatValue("radar/h-offset", 0.0f);
            const float v = chld->getFloatValue("radar/v-offset", 0.0f);
            const float cr = std::cos(roll_value), sr = std::sin(roll_value);
            // The ladder's rotation is not in the matrix yet, so the offsets are turned by roll
            // here. At 90 degrees of roll an offset of h 1, v 0 lands at 0, 1 before scaling.
            circleNow(gl, (cr * h - sr * v) * _compression, (sr * h + cr * v) * _compression, 8.0f);
        }
    }

    const double throttle = avGetDouble("/controls/engines/engine/throttle", 0.0);

    if (_energy_marker) {
        double e = 0;
        if (total_vel >= 5) {
            const double ratio = (ay * vp + ax * up + az * wp) / (total_vel * 9.81);
            // Rounding or strong acceleration can push the ratio past 1, where asin would return
            // NaN.
            e = std::asin(std::clamp(ratio, -1.0, 1.0));
        }
        // A third of the angle is shown, measured from the velocity marker: a ratio of 0.5 is 30
        // degrees and moves the chevrons by 10 degrees times the compression.
        const float ye = float((e / 3.0) * kRadToDeg * _compression + vel_y);
        drawNow(gl, GL_LINE_STRIP, {{vel_x - 20, ye - 5}, {vel_x - 15, ye}, {vel_x - 20, ye + 5}});
        drawNow(gl, GL_LINE_STRIP, {{vel_x + 20, ye - 5}, {vel_x + 15, ye}, {vel_x + 20, ye + 5}});
        if (throttle > 0.8015267175572519) {
            drawNow(gl, GL_LINE_STRIP, {{vel_x - 24, ye - 5}, {vel_x - 19, ye}, {vel_x - 24, ye + 5}});
            drawNow(gl, GL_LINE_STRIP, {{vel_x + 24, ye - 5}, {vel_x + 19, ye}, {vel_x + 24, ye + 5}});
        }
    }

    if (_climb_dive_marker)
        drawNow(gl, GL_LINE_LOOP, {{-3, vel_y}, {0, vel_y + 6}, {3, vel_y}, {0, vel_y - 6}});

    // OpenGL fixes clip planes with the matrix current at this call. Setting them before the shift
    // and rotation below keeps the box upright while the ladder turns inside it.
    _clip_box->set(gl);
    // Pitch 10 with a span of 45 gives a window from -12.5 to 32.5.
    _vmax = pitch_value + _width_units * 0.5f;
    _vmin = pitch_value - _width_units * 0.5f;

    if (_dynamic_origin) {
        // k is the part of the velocity offset that lies along the rolled horizon. Shifting by it
        // moves the ladder sideways along its bars and leaves their pitch spacing alone; at zero
        // roll the shift is just vel_x.
        const float k = vel_x * std::cos(roll_value) + vel_y * std::sin(roll_value);
        gl.translate(k * std::cos(roll_value), k * std::sin(roll_value), 0.0f);
    }
    gl.rotate(float(roll_value * kRadToDeg), 0.0f, 0.0f, 1.0f);
    const float half_span = _w * 0.5f;

    if (_div_units) {
        _locTextList.setFont(_hud->textList().font());
        // The lists persist between frames, so without erasing them the bars of earlier frames
        // would pile up.
        _locTextList.erase();
        _locLines.erase();
        _locStippleLines.erase();

        // gamma is worked out only with the velocity vector enabled; otherwise a climb-dive ladder
        // is placed around 0. The window limits follow pitch in both cases.
        const float ref = _clim_dive ? float(gamma) : pitch_value;
        // Bars exist from -90 to 90 only: the window is cut to that, which also keeps
        // pitches that are not numbers, or huge, out of the loop.
        const int first = std::isfinite(_vmin) ? int(std::clamp(_vmin, -91.0f, 91.0f)) : 0;
        const int last = std::isfinite(_vmax) ? int(std::clamp(_vmax, -91.0f, 91.0f)) : -1;
        for (int i = first; i < last + 1 && std::isfinite(ref); ++i) {
            // Testing whole degrees ties the bars to multiples of the division and not to the
            // window's edge: -12 to 32 with divisions of 10 gives -10, 0, 10, 20 and 30.
            if (i % _div_units)
                continue;
            // Bar 20 at reference 15 and compression 5 lies at 25.5.
            const float y = float(double((float(i) - ref) * _compression) + 0.5);
            // Reached only when the division divides 90 evenly; divisions of 20 never produce this
            // symbol, nor the one at -90.
            if (i == 90 && _zenith)
                drawZenith(0.0f, y);
            if (i == -90 && _nadir)
                drawNadir(0.0f, y);
            // An enabled end symbol takes the place of the bars beyond 85 degrees on its side. The
            // comparisons with 90 drop the extra degree that the clamp lets through.
            if ((_zenith && i > 85) || i > 90 || (_nadir && i < -85) || i < -90)
                continue;

            float x_ini = -half_span, x_end = half_span;
            float y_end = y;
            float new_x_ini = 0, new_x_end = 0;
            (void)new_x_ini;
            (void)new_x_end;
            if (i == 0) {
                x_ini -= _zero_bar_overlength;
                x_end += _zero_bar_overlength;
            }
            // C is the gap between bar end and number, B the number's vertical offset. Their signs
            // also select the text alignment below.
            float C = 4.0f, B = 0.0f;
            if (_scr_hole > 0.0f && _dive_bar_angle && i < 0) {
                // Dive bars slope by half their pitch. For bar -20 with a 50 unit arm the angle is
                // -10 degrees: the outer end drops 8.7 units, the arm spans 49.2 across, and B
                // grows to 6.6 to keep the number clear.
                const float a = float(i) * 0.017453292f * 0.5f;
                const float len = x_end - _scr_hole;
                x_ini = -_scr_hole - len * std::cos(a);
                x_end = _scr_hole + len * std::cos(a);
                y_end = y + len * std::sin(a);
                C = 0.0f;
                B = float(4.0 - double(len * std::sin(a)) * 0.3);
            }
            const bool dive = i < 0;
            if (_scr_hole == 0.0f) {
                addLine(x_ini, y, x_end, y_end, dive);
            } else {
                addLine(-_scr_hole, y, x_ini, y_end, dive);
                addLine(_scr_hole, y, x_end, y_end, dive);
            }

            const float G = _tick_length;
            // Ticks of positive length point towards the horizon: up from the hole's edges on dive
            // bars, down from the outer ends on climb bars. The zero bar gets ticks only when it
            // has no extra length.
            if (G != 0.0f) {
                if (i < 0) {
                    addLine(-_scr_hole, y, -_scr_hole, y + G, false);
                    addLine(_scr_hole, y, _scr_hole, y + G, false);
                } else if (i > 0 || _zero_bar_overlength == 0.0f) {
                    if (G > 0.0f) {
                        addLine(x_ini, y_end, x_ini, y_end - G, false);
                        addLine(x_end, y_end, x_end, y_end - G, false);
                        // The negative gap puts the numbers just inside the outer ticks and under
                        // the bar.
                        C = B = -0.3f;
                    } else {
                        addLine(-_scr_hole, y, -_scr_hole, y - G, false);
                        addLine(_scr_hole, y, _scr_hole, y - G, false);
                    }
                }
            }

            char buf[16];
            std::snprintf(buf, sizeof buf, "%d", i);
            const int vflag = B > 0 ? BOTTOM : B < 0 ? TOP : VCENTER;
            // The number is anchored on the side facing the bar end, so longer ones grow away from
            // it.
            const int leftAlign = C > 0 ? RIGHT : C < 0 ? LEFT : HCENTER | VCENTER;
            const int rightAlign = C > 0 ? LEFT : C < 0 ? RIGHT : HCENTER | VCENTER;
            addText(x_ini - C, y_end + B, buf, leftAlign | vflag);
            addText(x_end + C, y_end + B, buf, rightAlign | vflag);
        }
    }

    _locTextList.draw(gl);
    gl.lineWidth(0.2f);
    if (!_locLines.empty())
        _locLines.draw(gl);
    gl.enable(GL_LINE_STIPPLE);
    // This pattern gives dashes of 8 pixels on and 8 off.
    gl.lineStipple(1, 0x00FF);
    if (!_locStippleLines.empty())
        _locStippleLines.draw(gl);
    gl.disable(GL_LINE_STIPPLE);

    // Undone before the matrix is popped, so the planes do not cut items drawn later.
    _clip_box->unset(gl);
    gl.popMatrix();
}

// Queues a star around the given point with a long tail down to 27 units below it. The strokes go
// to _locLines and so share the bars' rotation and clipping.
void HUD::Ladder::drawZenith(float a, float b)
{
    const double x = a, y = b;
    auto seg = [&](double x1, double y1, double x2, double y2) {
        _locLines.add(LineSegment{float(x1), float(y1), float(x2), float(y2)});
    };
    seg(x - 9, y, x - 3, y + 1.3);
    seg(x - 9, y, x - 3, y - 1.3);
    seg(x + 9, y, x + 3, y + 1.3);
    seg(x + 9, y, x + 3, y - 1.3);
    seg(x, y + 9, x - 1.3, y + 3);
    seg(x, y + 9, x + 1.3, y + 3);
    seg(x - 3.9, y + 3.9, x - 3, y + 1.3);
    seg(x - 3.9, y + 3.9, x - 1.3, y + 3);
    seg(x + 3.9, y + 3.9, x + 1.3, y + 3);
    seg(x + 3.9, y + 3.9, x + 3, y + 1.3);
    seg(x - 3.9, y - 3.9, x - 3, y - 1.3);
    seg(x - 3.9, y - 3.9, x - 1.3, y - 2.6);
    seg(x + 3.9, y - 3.9, x + 3, y - 1.3);
    seg(x + 3.9, y - 3.9, x + 1.3, y - 2.6);
    seg(x - 1.3, y - 2.6, x, y - 27);
    seg(x + 1.3, y - 2.6, x, y - 27);
}

void HUD::Ladder::drawNadir(float a, float b)
{
    const auto points = hudArcPoints(a, b, 0.0f, 6.2831855f, 7.5f);
    // Starting at 1 pairs each point with its predecessor and adds nothing for an empty arc.
    for (std::size_t i = 1; i < points.size(); ++i)
        _locLines.add(LineSegment{points[i - 1][0], points[i - 1][1], points[i][0], points[i][1]});
    _locLines.add(LineSegment{a, b + 7.5f, a, b + 22.5f});
    _locLines.add(LineSegment{a - 7.5f, b, a + 7.5f, b});
    // Half the chord of a circle of radius 7.5 at height 2.5 is 7.07, and at height 5 it is 5.59,
    // so the cross lines end on the circle.
    const float half1 = float(7.5 * std::cos(std::asin(1.0 / 3.0)));
    const float half2 = float(7.5 * std::cos(std::asin(2.0 / 3.0)));
    _locLines.add(LineSegment{a - half1, b + 2.5f, a + half1, b + 2.5f});
    _locLines.add(LineSegment{a - half2, b + 5.0f, a + half2, b + 5.0f});
    _locLines.add(LineSegment{a - half1, b - 2.5f, a + half1, b - 2.5f});
    _locLines.add(LineSegment{a - half2, b - 5.0f, a + half2, b - 5.0f});
}
