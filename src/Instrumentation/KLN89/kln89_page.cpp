#include "src/Instrumentation/KLN89/kln89_page.hpp"

#include "src/Instrumentation/KLN89/kln89.hpp"
#include "src/Main/av_props.hpp"

#include <algorithm>
#include <cstdio>

KLN89Page::KLN89Page(KLN89* parent) : _kln89(parent) {}

KLN89Page::~KLN89Page() = default;

void KLN89Page::Update(double dt)
{
    KLN89& u = *_kln89;
    const bool nav1 = _name == "NAV" && _subPage == 0;
    const bool nav4 = _name == "NAV" && _subPage == 3;
    const bool act = u._activePage && u._activePage->_name == "ACT";
    u.DrawDivider();

    if (u._cursorActive) {
        if (!nav4)
            u.DrawText("*CRSR*", 1, 0, 0);
        if (_uLinePos == 0)
            u.Underline(1, 3, 1, 3);
    } else if (!nav4) {
        // A page drawn inside ACT keeps its own _name, so the title is decided by the unit's
        // active page instead.
        u.DrawText(act ? "ACT" : _name, 1, 0, 0);
        if (_name != "DIR") {
            const int number = (_name == "USR" || _name == "FPL") ? _subPage : _subPage + 1;
            u.DrawText(IntToString(number), 1, 4, 0);
        }
    }
    if (!(u._cursorActive && _uLinePos == 0 && u._blink))
        u.DrawText(u._obsMode ? IntToString(u._obsHeading) : std::string("Leg"), 1, 3, 1);

    u.DrawText(u._distUnits == 1 && u._velUnits == 1 ? "km" : "nm", 1, 4, 3);
    if (u._navFlagged) {
        u.DrawText("--.-", 1, 0, 3);
        if (!nav1)
            u.DrawText("------", 1, 0, 2);
    } else {
        const float dist = u._distUnits == 1 ? float(u.GetDistToActiveWaypoint() * 0.001)
                                             : float(u.GetDistToActiveWaypoint() * 0.0005399568034557235);
        char text[32];
        // The text is cut to four characters: 12.34 gives "12.3", while 99.96 rounds up to "100.0"
        // and shows as "100.".
        std::snprintf(text, sizeof text, dist >= 100.0f ? "%4.0f" : "%4.1f", double(dist));
        std::string shown(text);
        if (shown.size() > 4)
            shown.resize(4);
        u.DrawText(shown, 1, 3 - int(shown.size()) + 1, 3, true);
        if (act || nav1 || u._activeWaypoint.id == _id)
            u.DrawSpeed(u._groundSpeed_kts, 1, 5, 2);
        else if (!(u._waypointAlert && u._blink))
            u.DrawText(u._activeWaypoint.id, 1, 0, 2);
    }

    if (_scratchpadMsg) {
        u.DrawText(_scratchpadLine1, 1, 0, 1, false, 99);
        u.DrawText(_scratchpadLine2, 1, 0, 0, false, 99);
        _scratchpadTimer += dt;
        if (_scratchpadTimer > 4.0) {
            _scratchpadMsg = false;
            _scratchpadTimer = 0;
        }
    }
}

void KLN89Page::Knob1Left1()
{
    if (_kln89->_cursorActive == 1 && _uLinePos > 0)
        --_uLinePos;
}

void KLN89Page::Knob1Right1()
{
    if (_kln89->_cursorActive == 1 && _uLinePos < _maxULinePos)
        ++_uLinePos;
}

void KLN89Page::knob2(int step)
{
    KLN89& u = *_kln89;
    if (u._cursorActive == 1 || avGetBool("/instrumentation/kln89/scan-pull")) {
        if (_uLinePos == 0 && u._obsMode) {
            // Adding 360 keeps the left operand from going negative: a step down from 0 gives 359,
            // and a step up from 359 gives 0.
            u._obsHeading = (u._obsHeading + step + 360) % 360;
            u.SetOBSFromWaypoint();
        }
        return;
    }
    // This goes to the unit's active page, which is ACT when a page inside it is being turned; ACT
    // then latches its waypoint afresh.
    u._activePage->LoseFocus();
    _subPage += step;
    if (_subPage < 0)
        _subPage = _nSubPages - 1;
    else if (_subPage >= _nSubPages)
        _subPage = 0;
}

void KLN89Page::Knob2Left1() { knob2(-1); }

void KLN89Page::Knob2Right1() { knob2(1); }

void KLN89Page::CrsrPressed()
{
    _maxULinePos = 1;
    _uLinePos = _kln89->_obsMode ? 0 : 1;
}

void KLN89Page::OBSPressed()
{
    if (_kln89->_obsMode)
        _uLinePos = 0;
    else if (_uLinePos == 0)
        _kln89->_cursorActive = 0;
}

void KLN89Page::CleanUp() { _kln89->_excursionPage = -1; }

void KLN89Page::LoseFocus() { _entPending = false; }

void KLN89Page::SetId(const std::string& id) { _id = id; }

const std::string& KLN89Page::GetId() { return _id; }

// The inner max keeps the upper bound from falling below 0, since std::clamp needs ordered bounds.
// With three subpages, 7 becomes 2.
void KLN89Page::SetSubPage(int n) { _subPage = std::clamp(n, 0, std::max(_nSubPages - 1, 0)); }

void KLN89Page::ShowScratchpadMessage(const std::string& line1, const std::string& line2)
{
    _scratchpadLine1 = line1;
    _scratchpadLine2 = line2;
    _scratchpadMsg = true;
    // A message that replaces one still on display gets the full time.
    _scratchpadTimer = 0;
}

std::string KLN89Page::IntToString(int n)
{
    std::string text = std::to_string(n);
    if (text.size() > 5)
        text.resize(5);
    return text;
}
