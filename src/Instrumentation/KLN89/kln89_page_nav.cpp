/*
 * Draws the four NAV subpages from the parent unit's state and turns knob and button presses into
 * changes of cursor position, field modes and map settings. The handlers draw nothing themselves;
 * Update shows their effect when it next runs. _uLinePos means something different on each
 * subpage, and a selected item blinks by being left out while the parent's _blink is set. On the
 * map subpage the pulled scan knob takes the inner knob over, stepping _scanIndex through the
 * active plan.
 */
#include "src/Instrumentation/KLN89/kln89_page_nav.hpp"

#include "src/Instrumentation/KLN89/kln89.hpp"
#include "src/Main/av_props.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Output is cut to 63 characters, since snprintf keeps room for the terminator in the buffer.
std::string format(const char* fmt, auto... values)
{
    char text[64];
    std::snprintf(text, sizeof text, fmt, values...);
    return text;
}

bool scanPull() { return avGetBool("/instrumentation/kln89/scan-pull"); }

/// A cross-track distance as the page shows it: two decimals below 1, one below 100.
std::string crossTrackText(double v)
{
    // Infinity and NaN must be caught first, because the integer conversion below is undefined for
    // them. Callers pass a magnitude; a negative value would take the two-decimal branch whatever
    // its size.
    if (!std::isfinite(v))
        return "--.-";
    if (v < 1.0)
        return format("%0.2f", v);
    if (v < 100.0)
        return format("%0.1f", v);
    // The cap keeps the conversion within int range, and adding 0.5 rounds to nearest: 123.6 gives
    // "124".
    return format("%i", int(std::min(v, 1e9) + 0.5));
}

/// A clock property's digits, "7" as "07".
std::string twoDigits(const std::string& s) { return s.size() == 1 ? "0" + s : s; }

} // namespace

KLN89NavPage::KLN89NavPage(KLN89* parent) : KLN89Page(parent)
{
    _name = "NAV";
    _nSubPages = 4;
}

KLN89NavPage::~KLN89NavPage() = default;

bool KLN89NavPage::cursorAt(int position) const { return _kln89->_cursorActive == 1 && _uLinePos == position; }

// Returns the scanned waypoint's index, or -1 when no scan is under way. The index is checked
// against the current plan on each call, because the plan can shrink or be replaced after the
// index was stored.
int KLN89NavPage::scanned() const
{
    const GPSFlightPlan* plan = _kln89->_activeFP;
    if (!_scanValid || !plan || _scanIndex < 0 || _scanIndex >= int(plan->waypoints.size()))
        return -1;
    return _scanIndex;
}

void KLN89NavPage::Update(double dt)
{
    KLN89& u = *_kln89;
    // Pulling the scan knob switches the cursor off, so no map item stays selected while the inner
    // knob is scanning.
    if (_subPage == 3 && scanPull())
        u._cursorActive = 0;
    // Leaving the map subpage ends the scan, so the next one starts from the active waypoint
    // again. Pushing the knob in while staying on the map does not.
    if (_subPage != 3)
        _scanValid = false;
    switch (_subPage) {
    case 0:
        drawNav1();
        break;
    case 1:
        drawNav2();
        break;
    case 2:
        drawNav3();
        break;
    default:
        drawNav4();
        break;
    }
    KLN89Page::Update(dt);
}

void KLN89NavPage::drawNav1()
{
    KLN89& u = *_kln89;
    // With the flag up only fixed placeholders are drawn; the return skips the computed values and
    // both cursor items.
    if (u._navFlagged) {
        u.DrawText(">    F L A G", 2, 0, 2);
        u.DrawText("DTK ---  TK ---", 2, 0, 1);
        u.DrawText(">--- To    --:--", 2, 0, 0);
        u.DrawSpecialChar(0, 2, 7, 1);
        u.DrawSpecialChar(0, 2, 15, 1);
        u.DrawSpecialChar(0, 2, 4, 0);
        for (int c : {3, 4, 6, 10, 12, 13})
            u.DrawSpecialChar(1, 2, c, 2);
        return;
    }
    // Row 3: the leg.
    if (u._dto)
        u.DrawDTO(2, 7, 3);
    else if (!(u._waypointAlert && u._blink))
        u.DrawSpecialChar(3, 2, 8, 3);
    u.DrawText(u._activeWaypoint.id, 2, 10, 3);
    // The leg's start is left out in direct-to and OBS modes, and when it is a virtual waypoint.
    if (!u._dto && !u._obsMode && !u._fromWaypoint.id.empty() && u._fromWaypoint.type != GPS_WP_VIRT)
        u.DrawText(u._fromWaypoint.id, 2, 1, 3);

    // Row 2: the deviation, the cursor's first item.
    if (!(cursorAt(1) && u._blink)) {
        if (_nav1DeviationMode == 0) {
            u.DrawCDI();
        } else if (_nav1DeviationMode == 1) {
            // The sign gives the direction to fly and the magnitude the distance: -0.4 nm shows R
            // with "0.40", or "0.74" in kilometres. The number is right-aligned to end at column
            // 12.
            const double xtk = u.CalcCrossTrackDeviation();
            u.DrawText("Fly", 2, 2, 2);
            u.DrawText(xtk < 0.0 ? "R" : "L", 2, 6, 2);
            const std::string text = crossTrackText(std::fabs(xtk) * (u._distUnits == 1 ? 1.852 : 1.0));
            u.DrawText(text, 2, 12 - int(text.size()) + 1, 2);
            u.DrawText(u._distUnits == 1 ? "km" : "nm", 2, 13, 2);
        } else {
            u.DrawText("CDI Scale:", 2, 1, 2);
            const double scale = u._cdiScales[std::min(u._currentCdiScaleIndex, 2u)] * (u._distUnits == 1 ? 1.852 : 1.0);
            std::string text;
            // Both branches yield three characters. A scale of 5 gives "5.0", while 0.3 gives
            // "0.30" and then loses its leading zero to become ".30".
            if (scale >= 1.0) {
                text = format("%2.1f", scale).substr(0, 3);
            } else {
                text = format("%2.2f", scale).substr(0, 4);
                text.erase(0, 1);
            }
            u.DrawText(text, 2, 11, 2);
            u.DrawText(u._distUnits == 1 ? "km" : "nm", 2, 14, 2);
        }
    }
    if (cursorAt(1))
        u.Underline(2, 1, 2, 15);
    u.DrawChar('>', 2, 0, 2);
    u.DrawChar('>', 2, 0, 0);

    // Row 1: desired track and track.
    if (!u._obsMode) {
        u.DrawText("DTK", 2, 0, 1);
        u.DrawHeading(int(u._dtkMag), 2, 7, 1);
    }
    u.DrawText("TK", 2, 9, 1);
    // At 3 m/s or slower the track is replaced by dashes, as a nearly stationary aircraft has no
    // meaningful track. This test is in metres per second, the one for the time below in knots.
    if (u._groundSpeed_ms > 3.0) {
        u.DrawHeading(int(u._magTrackDeg), 2, 15, 1);
    } else {
        u.DrawText("---", 2, 12, 1);
        u.DrawSpecialChar(0, 2, 15, 1);
    }

    // Row 0: bearing or radial, the cursor's second item, and the time to go.
    if (!(cursorAt(2) && u._blink)) {
        if (_nav1BearingMode == 0 || _nav1BearingMode == 1) {
            const float b = _nav1BearingMode == 0 ? u.GetHeadingToActiveWaypoint() : u.GetHeadingFromActiveWaypoint();
            // A bearing that is not finite is shown as 0, since converting it to int would be
            // undefined.
            u.DrawHeading(std::isfinite(b) ? int(b) : 0, 2, 4, 0);
            u.DrawText(_nav1BearingMode == 0 ? "To" : "Fr", 2, 5, 0);
        } else {
            u.DrawText("Vnv Off", 2, 1, 0);
        }
    }
    if (cursorAt(2))
        u.Underline(2, 1, 0, 9);
    // _eta is in seconds, so the limit is 100 hours. A NaN fails the comparison and falls through
    // to the dashes.
    if (u._groundSpeed_kts > 30.0 && u._eta / 3600.0 <= 100.0)
        u.DrawTime(u._eta, 2, 15, 0);
    else
        u.DrawText("--:--", 2, 11, 0);
}

void KLN89NavPage::drawNav2()
{
    KLN89& u = *_kln89;
    u.DrawChar('>', 2, 1, 3);
    if (!(cursorAt(1) && u._blink))
        u.DrawText("PRESENT POSN", 2, 2, 3);
    if (cursorAt(1))
        u.Underline(2, 2, 3, 12);
    u.DrawLatitude(u._gpsLat * kGpsRadToDeg, 2, 3, 1);
    u.DrawLongitude(u._gpsLon * kGpsRadToDeg, 2, 3, 0);
}

// Adds t seconds to the clock time and returns four digits, or an empty string when t is unusable.
// Leftover seconds are dropped. For 23:50 and 900 seconds the minutes reach 65, which carries to
// hour 24 and minute 5, and the day wrap gives "0005".
std::string KLN89NavPage::ArrivalTime(const std::string& hour, const std::string& minute, double t)
{
    // The upper bound also keeps the conversion to long in range where long has 32 bits.
    if (!std::isfinite(t) || t < 0.0 || t >= 1e8)
        return {};
    const long s = long(t);
    long hours = std::atol(hour.c_str()) + s / 3600;
    long minutes = std::atol(minute.c_str()) + (s % 3600) / 60;
    if (minutes >= 60) {
        hours += (minutes - 60) / 60 + 1;
        minutes %= 60;
    }
    if (hours >= 24)
        hours = (hours - 24) % 24;
    return format("%02li%02li", hours, minutes);
}

void KLN89NavPage::drawNav3()
{
    KLN89& u = *_kln89;
    const std::string hour = twoDigits(avGetString("/instrumentation/clock/indicated-hour"));
    const std::string minute = twoDigits(avGetString("/instrumentation/clock/indicated-min"));
    u.DrawText("Time", 2, 0, 3);
    u.DrawText("UTC", 2, 6, 3);
    u.DrawText(hour + minute, 2, 11, 3);
    u.DrawText("Depart", 2, 0, 2);
    u.DrawText(u._departureTimeString, 2, 11, 2);

    u.DrawText("ETA", 2, 0, 1);
    // The dashes stay unless the flight has departed and a usable time to the target exists.
    std::string eta = "----";
    if (u._departed) {
        // The last waypoint of the active plan takes precedence, so the ETA is for the plan's end;
        // the active waypoint serves only when there is no plan or it is empty.
        std::string target = u._activeWaypoint.id;
        if (u._activeFP && !u._activeFP->waypoints.empty())
            target = u._activeFP->waypoints.back().id;
        if (!target.empty()) {
            u.DrawText(target, 2, 4, 1);
            const std::string arrival = ArrivalTime(hour, minute, u.GetTimeToWaypoint(target));
            if (!arrival.empty())
                eta = arrival;
        }
    }
    if (eta == "----")
        u.DrawText(eta, 2, 11, 1);
    else
        u.DrawText(eta, 2, 14 - int(eta.size()) + 1, 1);

    u.DrawText("Flight", 2, 0, 0);
    if (u._departed) {
        // The finite test has to come before clamp, which would pass a NaN through. 3725 seconds
        // show as "1:02".
        const long s = std::isfinite(u._elapsedTime) ? long(std::clamp(u._elapsedTime, 0.0, 1e8)) : 0;
        const std::string text = format("%li:%02li", s / 3600, (s % 3600) / 60);
        u.DrawText(text, 2, 14 - int(text.size()) + 1, 0);
    } else {
        u.DrawText("-:--", 2, 11, 0);
    }
}

void KLN89NavPage::drawNav4()
{
    KLN89& u = *_kln89;
    const bool blink = u._blink;
    // Orientation 2 is track up, and below 2 knots there is no steady track to turn the map to, so
    // it is not drawn.
    if (!(u._mapOrientation == 2 && u._groundSpeed_kts < 2.0))
        u.DrawMap();
    const int units = u._mapScaleUnits == 1 ? 1 : 0;
    // The clamp keeps the table index within the 21 steps that knob2 wraps over.
    const std::string range = std::to_string(KLN89::kMapScales[units][std::clamp(u._mapScaleIndex, 0, 20)]);

    // The lower left corner has three states: the range alone with the cursor off, the open menu,
    // or the "Menu?" prompt above the range.
    if (u._cursorActive != 1) {
        u.DrawMapText(range, 1, 0, true);
    } else if (_menuActive) {
        u.DrawQuad(28, 9, 48, 36, true);
        const char* names[] = {"SUA:", "VOR:", "APT:"};
        const bool on[] = {u._drawSUA, u._drawVOR, u._drawApt};
        for (int i = 0; i < 3; ++i) {
            const int y = 27 - 9 * i;
            u.DrawMapText(names[i], 1, y, true);
            if (!(_menuItem == i && blink))
                u.DrawMapText(on[i] ? "on" : "off", 29, y, true);
            if (_menuItem == i)
                u.DrawLine(28, y, 48, y);
        }
        u.DrawQuad(0, 0, 27, 8, true);
        if (!(_menuItem == 3 && blink)) {
            // Both arrays are indexed by _mapOrientation, so their order must match its values: 0
            // north, 1 desired track, 2 track. Each arrow sits just right of its label.
            const char* label[] = {"N", "DTK", "TK"};
            const int arrowX[] = {7, 21, 14};
            const int o = std::clamp(u._mapOrientation, 0, 2);
            u.DrawMapText(label[o], 1, 0, true);
            u.DrawMapUpArrow(arrowX[o], 1);
        }
        if (_menuItem == 3)
            u.DrawLine(0, 0, 27, 0);
    } else {
        if (_uLinePos == 2) {
            if (blink) {
                u.DrawQuad(0, 9, 34, 17, true);
            } else {
                u.DrawMapText("Menu?", 1, 9, true);
                u.DrawEnt(1, 0, 1);
                u.DrawLine(0, 9, 34, 9);
            }
        } else {
            u.DrawMapText("Menu?", 1, 9, true);
        }
        // While selected, the range is right-aligned at 7 units a character, so "100" starts at 8;
        // otherwise it starts at 1.
        if (_uLinePos == 3) {
            if (!blink)
                u.DrawMapText(range, 29 - 7 * int(range.size()), 0, true);
            u.DrawLine(0, 0, 27, 0);
        } else {
            u.DrawMapText(range, 1, 0, true);
        }
    }

    const GPSFlightPlan* plan = u._activeFP;
    if (scanPull() && plan && !plan->waypoints.empty()) {
        u.DrawLine(70, 0, 111, 0);
        if (!blink) {
            // Before the first scan step the active waypoint is shown. The clamp turns an index of
            // -1 into the first waypoint, and needs the plan to be non-empty, as tested above.
            int index = scanned();
            if (index < 0)
                index = std::clamp(u.GetActiveWaypointIndex(), 0, int(plan->waypoints.size()) - 1);
            u.DrawMapText(plan->waypoints[std::size_t(index)].id, 71, 0, true);
        }
    }

    u.DrawChar('>', 1, 0, 0);
    // The return blanks the field for the blink and ends the function, so anything drawn after
    // this point would blink too.
    if (cursorAt(1)) {
        u.Underline(1, 1, 0, 5);
        if (blink)
            return;
    }
    // Desired track is not offered in OBS mode. The change is stored, so ground speed stays
    // selected after OBS mode ends, and cycling round to 0 with CLR lands on 1 at the next draw.
    if (u._obsMode && _nav4FieldMode == 0)
        _nav4FieldMode = 1;
    switch (_nav4FieldMode) {
    case 0:
        u.DrawLabel("DTK", -39, 6);
        u.DrawText(format("%03i", std::isfinite(u._dtkMag) ? int(u._dtkMag) : 0), 1, 3, 0);
        break;
    case 1:
        u.DrawSpeed(u._groundSpeed_kts, 1, 5, 0);
        break;
    case 2: {
        const double ete = u.GetETE();
        if (!std::isfinite(ete) || ete < 0.0) {
            u.DrawText("--:--", 1, 1, 0);
        } else {
            // Hours and minutes, not minutes and seconds: 4500 seconds show as "01:15".
            const long s = long(std::min(ete, 1e8));
            const std::string text = format("%02li:%02li", s / 3600, (s % 3600) / 60);
            u.DrawText(text, 1, 5 - int(text.size()) + 1, 0);
        }
        break;
    }
    default: {
        const double xtk = u.CalcCrossTrackDeviation();
        u.DrawSpecialChar(xtk < 0.0 ? 3 : 7, 1, 5, 0);
        const std::string text = crossTrackText(std::fabs(xtk) * (u._distUnits == 1 ? 1.852 : 1.0));
        u.DrawText(text, 1, 4 - int(text.size()) + 1, 0);
        break;
    }
    }
}

// The cursor stops at 0 instead of wrapping. Position 0 selects no item, and there knob2 hands the
// inner knob to the base page.
void KLN89NavPage::Knob1Left1()
{
    if (_kln89->_cursorActive != 1)
        return;
    if (_subPage == 3 && _menuActive)
        _menuItem = std::max(_menuItem - 1, 0);
    else
        _uLinePos = std::max(_uLinePos - 1, 0);
}

void KLN89NavPage::Knob1Right1()
{
    if (_kln89->_cursorActive != 1)
        return;
    // The last position depends on the subpage: 2 on the first two, 1 on the time page and 3 on
    // the map. An open menu moves its own item instead and leaves _uLinePos alone.
    if (_subPage <= 1)
        _uLinePos = std::min(_uLinePos + 1, 2);
    else if (_subPage == 2)
        _uLinePos = 1;
    else if (_menuActive)
        _menuItem = std::min(_menuItem + 1, 3);
    else
        _uLinePos = std::min(_uLinePos + 1, 3);
}

void KLN89NavPage::scanStep(int step)
{
    const GPSFlightPlan* plan = _kln89->_activeFP;
    if (!plan || plan->waypoints.empty())
        return;
    const int n = int(plan->waypoints.size());
    // The first turn only picks the starting waypoint, whichever way the knob went; later turns
    // move from it.
    if (scanned() < 0) {
        // The scan starts at the active waypoint, or at the plan's first one when the active
        // waypoint is not part of the plan.
        const int active = _kln89->GetActiveWaypointIndex();
        _scanIndex = active >= 0 && active < n ? active : 0;
        _scanValid = true;
        return;
    }
    // Adding n keeps the sum from going negative: in a plan of five, stepping back from 0 gives 4.
    _scanIndex = (_scanIndex + step + n) % n;
}

// Inner knob for both directions, step being -1 or 1. A scan takes precedence, then the item under
// the cursor, and only then the base page's handling.
void KLN89NavPage::knob2(int step)
{
    KLN89& u = *_kln89;
    if (_subPage == 3 && scanPull()) {
        scanStep(step);
        return;
    }
    // The turn is used up here even when the selected item has nothing to adjust, so it never
    // reaches the base page while an item is selected.
    if (u._cursorActive == 1 && _uLinePos != 0) {
        if (_subPage == 0 && _uLinePos == 1 && _nav1DeviationMode == 2) {
            if (step < 0)
                u.PrevCDIScale();
            else
                u.NextCDIScale();
        } else if (_subPage == 3 && _menuActive) {
            if (_menuItem == 0)
                u._drawSUA = !u._drawSUA;
            else if (_menuItem == 1)
                u._drawVOR = !u._drawVOR;
            else if (_menuItem == 2)
                u._drawApt = !u._drawApt;
            else {
                // Adding 3 lets a step back from 0 wrap to 2. The map heading depends on the
                // orientation, so it is updated straight after.
                u._mapOrientation = (std::clamp(u._mapOrientation, 0, 2) + step + 3) % 3;
                u.UpdateMapHeading();
            }
        } else if (_subPage == 3 && _uLinePos == 3) {
            // Wraps at both ends: one step up from 20 gives 0, one down from 0 gives 20.
            u._mapScaleIndex = (std::clamp(u._mapScaleIndex, 0, 20) + step + 21) % 21;
        }
        return;
    }
    if (step < 0)
        KLN89Page::Knob2Left1();
    else
        KLN89Page::Knob2Right1();
}

void KLN89NavPage::Knob2Left1() { knob2(-1); }

void KLN89NavPage::Knob2Right1() { knob2(1); }

void KLN89NavPage::CrsrPressed()
{
    // With the cursor off the menu is closed, so it is not found open when the cursor returns.
    // Otherwise the cursor starts on the range on the map, and on the first item elsewhere.
    if (_kln89->_cursorActive == 0)
        _menuActive = false;
    else
        _uLinePos = _subPage == 3 ? 3 : 1;
}

void KLN89NavPage::EntPressed()
{
    // The menu opens only from the "Menu?" position. _uLinePos remains 2 while it is open, which
    // is what lets ClrPressed close it.
    if (_kln89->_cursorActive == 1 && _subPage == 3 && _uLinePos == 2 && !_menuActive) {
        _menuActive = true;
        _menuItem = 0;
    }
}

void KLN89NavPage::ClrPressed()
{
    if (_kln89->_cursorActive != 1)
        return;
    // CLR cycles the selected field through its modes, wrapping to 0 after the last; at map
    // positions 2 and 3 it closes the menu instead.
    if (_subPage == 0 && _uLinePos == 1)
        _nav1DeviationMode = (_nav1DeviationMode + 1) % 3;
    else if (_subPage == 0 && _uLinePos == 2)
        _nav1BearingMode = (_nav1BearingMode + 1) % 3;
    else if (_subPage == 3 && (_uLinePos == 2 || _uLinePos == 3))
        _menuActive = false;
    else if (_subPage == 3 && _uLinePos == 1)
        _nav4FieldMode = (_nav4FieldMode + 1) % 4;
}

void KLN89NavPage::LoseFocus()
{
    KLN89Page::LoseFocus();
    // Returning to the page starts a new scan instead of resuming at the old index.
    _scanValid = false;
}

// Gives the identifier for the scan field, or an empty string unless the map subpage is up, the
// scan knob is out and the active plan has waypoints. Callers must allow for the empty result.
std::string KLN89NavPage::GetNav4WpId()
{
    const GPSFlightPlan* plan = _kln89->_activeFP;
    if (_subPage != 3 || !scanPull() || !plan || plan->waypoints.empty())
        return {};
    const int index = scanned();
    // Until a scan step has been made, the active waypoint's identifier stands in.
    return index >= 0 ? plan->waypoints[std::size_t(index)].id : _kln89->_activeWaypoint.id;
}
