/*
 * Draws one text label on the HUD, optionally boxed and blinking. The constructor joins and checks
 * the printf format once, and text() then fills it with the current input value at each draw.
 * draw() asks blink() first, so a hidden phase drops the box together with the text. The blink
 * state lives in the label and is timed against the HUD's own timer.
 */
#include "src/Instrumentation/HUD/hud_items.hpp"

#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>
#include <cstdio>

namespace {

KSPropertyNode* propRoot() { return theGlobalState ? theGlobalState->getPropRoot() : nullptr; }

} // namespace

HUD::Label::Label(HUD* hud, const KSPropertyNode* n, float x, float y)
    : Item(hud, n, x, y),
      _input(n->getNode("input"), 1.0f, 0.0f, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max()),
      _box(n->getBoolValue("box", false)),
      _pointer_width(n->getFloatValue("pointer-width", 7.0f)),
      _pointer_length(n->getFloatValue("pointer-length", 5.0f)),
      _blink_interval(n->getFloatValue("blinking/interval", -1.0f))
{
    // The three parts are joined before the check, so a percent sign in the prefix or postfix
    // counts as part of the format.
    _format = std::string(n->getStringValue("prefix", "")) + n->getStringValue("format", "%s") +
              n->getStringValue("postfix", "");
    _mode = checkFormat(_format.c_str());
    if (_mode == INVALID) {
        KS_LOG(KS_INPUT, KS_ALERT, "HUD: invalid format '" << _format << "' in <label> '" << _name << "''");
        _format = "INVALID";
        // NONE lets draw() skip the input test and text() pass 0, so the word INVALID shows even
        // when the input is not valid.
        _mode = NONE;
    }
    _screened = screenFormat(_format, _mode);

    const std::string halign = n->getStringValue("halign", "center");
    if (halign == "left")
        _halign = LEFT;
    else if (halign == "right")
        _halign = RIGHT;
    else
        _halign = HCENTER;
    _halign |= VCENTER;

    if (const KSPropertyNode* cond = n->getNode("blinking/condition"))
        _blink_condition = ksReadCondition(propRoot(), cond);
    blink();
}

bool HUD::Label::blink()
{
    // Written as a negation so that a NaN interval also means steady, as the default of -1 does.
    if (!(_blink_interval >= 0.0))
        return true;
    if (_blink_condition && !_blink_condition->test())
        return true;
    if (_blink_target > _hud->timer())
        return _blink_state;
    _blink_state = !_blink_state;
    // Counted from now: with interval 0.5 a flip at 10.0 holds until the timer reaches 10.5, and a
    // late call flips once without catching up.
    _blink_target = _hud->timer() + _blink_interval;
    return _blink_state;
}

std::string HUD::Label::text()
{
    // snprintf cuts longer text to 255 characters plus the closing null.
    char buf[256];
    if (_mode == STRING) {
        std::snprintf(buf, sizeof buf, _screened.empty() ? "" : _screened.c_str(), _input.getStringValue().c_str());
        return buf;
    }
    formatNumber(buf, sizeof buf, _screened, _mode, _mode == NONE ? 0.0f : _input.getFloatValue());
    return buf;
}

void HUD::Label::draw()
{
    if (_mode != NONE && !_input.isValid())
        return;
    if (!blink())
        return;

    if (_box) {
        const float right = _x + _w;
        const float top = _y + _h;
        const float pw = _pointer_width;
        const float pl = _pointer_length;
        const float d = float(double(pw) * 0.5);
        const float cx = _center_x;
        const float cy = _center_y;

        if (option_bottom()) {
            // A pointer about as wide as the side leaves no room for stubs beside it. With _w 40
            // and pointer width 7, each stub ends 3.5 from the centre.
            if (std::fabs(pw - _w) > 2.0f) {
                drawLine(_x, _y, cx - d, _y);
                drawLine(cx + d, _y, right, _y);
            }
            drawLine(cx - d, _y, cx, _y - pl);
            drawLine(cx, _y - pl, cx + d, _y);
        } else {
            drawLine(_x, _y, right, _y);
        }

        if (option_top()) {
            if (std::fabs(pw - _w) > 2.0f) {
                drawLine(_x, top, cx - d, top);
                drawLine(cx + d, top, right, top);
            }
            drawLine(cx - d, top, cx, top + pl);
            drawLine(cx, top + pl, cx + d, top);
        } else {
            drawLine(right, top, _x, top);
        }

        if (option_left()) {
            if (std::fabs(pw - _h) > 2.0f) {
                drawLine(_x, _y, _x, cy - d);
                drawLine(_x, cy + d, _x, top);
            }
            drawLine(_x, cy - d, _x - pl, cy);
            drawLine(_x - pl, cy, _x, cy + d);
        } else {
            drawLine(_x, top, _x, _y);
        }

        if (option_right()) {
            if (std::fabs(pw - _h) > 2.0f) {
                drawLine(right, _y, right, cy - d);
                drawLine(right, cy + d, right, top);
            }
            drawLine(right, cy - d, right + pl, cy);
            drawLine(right + pl, cy, right, cy + d);
        } else {
            drawLine(right, _y, right, top);
        }
    }

    const std::string shown = text();
    float x;
    if (_halign & HCENTER)
        x = _center_x;
    else if (_halign & LEFT)
        x = _x;
    else
        x = _x + _w;
    drawText(x, _center_y, shown.c_str(), _halign, digits());
}
