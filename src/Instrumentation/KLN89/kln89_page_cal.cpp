/*
 * Draws the calculator screens and edits the alarm on the clock screen. Update picks the drawing
 * by _subPage. On the clock screen knob2 changes either the alarm time or the countdown, and
 * drawClock derives the countdown again from the alarm and the clock at each draw, so _alarmEntry
 * is the value that lasts. Edits stay on the page, marked by _alarmChanged, until LoseFocus hands
 * them over.
 */
#include "src/Instrumentation/KLN89/kln89_page_cal.hpp"

#include "src/Instrumentation/KLN89/kln89.hpp"
#include "src/Main/av_props.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

std::string format(const char* fmt, int value)
{
    char text[32];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

// 90 becomes hour 1, minute 30. The hour is passed on as divided, 1500 minutes as hour 25, with no
// wrap into the day here.
ClockTime fromMinutes(int minutes) { return ClockTime(minutes / 60, minutes % 60); }

std::string clockText(const char* path)
{
    std::string s = avGetString(path);
    // Pads a single digit so that hour and minute join into four cells: "7" and "5" show as 0705.
    return s.size() == 1 ? "0" + s : s;
}

} // namespace

KLN89CalPage::KLN89CalPage(KLN89* parent) : KLN89Page(parent)
{
    _name = "CAL";
    _nSubPages = 8;
}

KLN89CalPage::~KLN89CalPage() = default;

ClockTime KLN89CalPage::sum(const ClockTime& a, const ClockTime& b)
{
    return fromMinutes((a._hr + b._hr) * 60 + a._min + b._min);
}

ClockTime KLN89CalPage::difference(const ClockTime& a, const ClockTime& b)
{
    int minutes = a._min + (a._hr - b._hr) * 60 - b._min;
    // One added day is enough when both times lie within a day: 00:10 less 23:50 is -1420 minutes,
    // which becomes 20.
    if (minutes < 0)
        minutes += 1440;
    return fromMinutes(minutes);
}

ClockTime KLN89CalPage::now()
{
    return ClockTime(std::atoi(avGetString("/instrumentation/clock/indicated-hour").c_str()),
                     std::atoi(avGetString("/instrumentation/clock/indicated-min").c_str()));
}

void KLN89CalPage::CrsrPressed()
{
    _uLinePos = _kln89->_obsMode ? 0 : 1;
    // The clock screen has six cursor positions: UTC, alarm hour and minute, countdown hour and
    // minute, elapsed time.
    if (_subPage == 2)
        _maxULinePos = 6;
}

void KLN89CalPage::ClrPressed()
{
    if (_subPage == 2 && _uLinePos == 6)
        _kln89->ResetPowerOnTimer();
}

void KLN89CalPage::LoseFocus()
{
    // Without this test, merely passing through the page would set the alarm again from an old
    // entry.
    if (!_alarmChanged)
        return;
    _kln89->_alarmTime = _alarmEntry;
    _kln89->_alarmSet = true;
    _alarmChanged = false;
}

void KLN89CalPage::Knob2Left1() { knob2(-1); }

void KLN89CalPage::Knob2Right1() { knob2(1); }

void KLN89CalPage::knob2(int step)
{
    if (_kln89->_cursorActive != 1) {
        step < 0 ? KLN89Page::Knob2Left1() : KLN89Page::Knob2Right1();
        return;
    }
    if (_subPage != 2 || _uLinePos < 2 || _uLinePos > 5)
        return;
    // Positions 2 and 4 are hours, 3 and 5 minutes. Steps are real time arithmetic, so minutes
    // carry: 10:59 and one minute is 11:00.
    const ClockTime d = (_uLinePos == 2 || _uLinePos == 4) ? ClockTime(1, 0) : ClockTime(0, 1);
    if (_uLinePos <= 3) {
        // The first edit starts from the present time and then takes the step: at 14:20 a right
        // step on the hour gives 15:20.
        if (!_alarmEntrySet) {
            _alarmEntry = now();
            _alarmEntrySet = true;
        }
        _alarmEntry = step < 0 ? difference(_alarmEntry, d) : sum(_alarmEntry, d);
    } else {
        // The countdown has one hour digit, so an alarm ten hours or more ahead shows dashes and
        // counts as unset here.
        if (!_alarmEntrySet || _countdown._hr > 9) {
            // An unset countdown starts at its far end to the left, one step up to the right.
            const bool hours = _uLinePos == 4;
            _countdown = step < 0 ? ClockTime(9, hours ? 0 : 59) : ClockTime(hours ? 1 : 0, hours ? 0 : 1);
            _alarmEntrySet = true;
        } else if (step < 0) {
            _countdown = difference(_countdown, d);
            // Stepping below zero wraps into the day before and is held at hour 9: 0:00 less a
            // minute is 23:59, then 9:59.
            if (_countdown._hr > 9)
                _countdown._hr = 9;
        } else {
            _countdown = sum(_countdown, d);
            // Going past the top restarts at hour 0 and keeps the minutes: 9:30 and an hour gives
            // 0:30.
            if (_countdown._hr > 9)
                _countdown._hr = 0;
        }
        // The alarm must follow the countdown, since the next draw recomputes the countdown from
        // the alarm and would lose the edit.
        _alarmEntry = sum(now(), _countdown);
    }
    _alarmChanged = true;
}

void KLN89CalPage::blinking(const std::string& text, int column, int row, int position)
{
    KLN89& u = *_kln89;
    if (!(u._cursorActive == 1 && _uLinePos == position && u._blink))
        u.DrawText(text, 2, column, row);
}

void KLN89CalPage::drawPlan()
{
    KLN89& u = *_kln89;
    u.DrawText(">Fpl:", 2, 0, 3);
    u.DrawText("0", 2, 6, 3);
    // A negative index turns into a huge unsigned one, so it too ends as null and draws the
    // dashes.
    const GPSFlightPlan* plan = std::size_t(_fplIndex) < u._flightPlans.size() ? u._flightPlans[std::size_t(_fplIndex)].get() : nullptr;
    if (plan && plan->waypoints.size() >= 2) {
        const auto& w = plan->waypoints;
        u.DrawText(w.front().id, 2, 9, 3);
        u.DrawText(w.back().id, 2, 9, 2);
        double nm = 0.0;
        for (std::size_t i = 1; i < w.size(); ++i)
            nm += DCLGPS::GetGreatCircleDistance(w[i - 1].lat, w[i - 1].lon, w[i].lat, w[i].lon);
        u.DrawDist(nm, 2, 5, 1);
        // Dividing by 0.5144 turns metres per second into knots. The time below is in seconds: 110
        // nm is 203720 m, which takes 3600 s at the default speed.
        u.DrawSpeed(_planSpeed / 0.5144444444, 2, 5, 0);
        u.DrawTime(nm * 1852.0 / _planSpeed, 2, 14, 0);
    } else {
        u.DrawText("----", 2, 9, 3);
        u.DrawText("----", 2, 9, 2);
    }
    u.DrawText("To", 2, 6, 2);
    u.DrawText("ESA ----'", 2, 7, 1);
    u.DrawText("ETE", 2, 7, 0);
}

void KLN89CalPage::drawClock()
{
    KLN89& u = *_kln89;
    const ClockTime time = now();
    u.DrawText("Time:", 2, 0, 3);
    blinking("UTC", 6, 3, 1);
    u.DrawText(clockText("/instrumentation/clock/indicated-hour") + clockText("/instrumentation/clock/indicated-min"), 2,
               11, 3);

    u.DrawText("Alarm at:", 2, 0, 2);
    if (_alarmEntrySet) {
        // Taken afresh at each draw, which is what makes the countdown run down with the clock.
        _countdown = difference(_alarmEntry, time);
        blinking(format("%02i", _alarmEntry._hr), 11, 2, 2);
        blinking(format("%02i", _alarmEntry._min), 13, 2, 3);
    } else {
        blinking("--", 11, 2, 2);
        blinking("--", 13, 2, 3);
    }

    u.DrawText("in:", 2, 6, 1);
    if (_alarmEntrySet && _countdown._hr < 10) {
        blinking(format("%01i", _countdown._hr), 11, 1, 4);
        blinking(format("%02i", _countdown._min), 13, 1, 5);
    } else {
        blinking("-", 11, 1, 4);
        blinking("--", 13, 1, 5);
    }
    u.DrawText(":", 2, 12, 1);

    u.DrawText("Elapsed", 2, 0, 0);
    ClockTime elapsed = difference(time, u._powerOnTime);
    // A power-on time one minute ahead of the clock wraps to 23:59, which would show as dashes; it
    // is replaced by a default time.
    if (elapsed._hr == 23 && elapsed._min == 59)
        elapsed = ClockTime();
    if (elapsed._hr < 10) {
        char text[16];
        std::snprintf(text, sizeof text, "%01i:%02i", elapsed._hr, elapsed._min);
        blinking(text, 11, 0, 6);
    } else {
        blinking("-:--", 11, 0, 6);
    }

    if (u._cursorActive == 1) {
        // One entry per cursor position from 1 to 6, in that order; the cells must match the
        // columns and rows drawn above.
        const struct {
            int column, row, cells;
        } underline[] = {{6, 3, 3}, {11, 2, 2}, {13, 2, 2}, {11, 1, 1}, {13, 1, 2}, {11, 0, 4}};
        if (_uLinePos >= 1 && _uLinePos <= 6) {
            const auto& l = underline[_uLinePos - 1];
            u.Underline(2, l.column, l.row, l.cells);
        }
    }
}

void KLN89CalPage::Update(double dt)
{
    KLN89& u = *_kln89;
    auto text = [&u](const char* s, int column, int row) { u.DrawText(s, 2, column, row); };
    switch (_subPage) {
    case 0: drawPlan(); break;
    case 1:
        text(">Fpl: 0", 0, 3);
        text("FF:", 0, 2);
        text("Res:", 7, 1);
        text("Fuel Req", 0, 0);
        break;
    case 2: drawClock(); break;
    case 3:
        text("PRESSURE ALT", 1, 3);
        text("Ind:", 0, 2);
        text("Baro:", 0, 1);
        text("Prs", 0, 0);
        break;
    case 4:
        text("DENSITY ALT", 1, 3);
        text("Prs:", 0, 2);
        text("Temp:", 0, 1);
        text("Den", 0, 0);
        break;
    case 5:
        text("CAS:", 0, 3);
        text("Prs:", 0, 2);
        text("Temp:", 0, 1);
        text("TAS", 0, 0);
        break;
    case 6:
        text("TAS:", 0, 3);
        text("Hdg:", 0, 2);
        text("Headwind:", 0, 1);
        text("True", 4, 0);
        break;
    default:
        text("SUNRISE", 0, 1);
        text("SUNSET", 0, 0);
        break;
    }
    KLN89Page::Update(dt);
}
