/*
 * Shows and edits the flight plans: plan 0 in four rows, the others in three rows under a prompt
 * line. Each Update rebuilds _list from the shown plan, adding an approach header and a fence line
 * to a loaded approach in plan 0, then works out _legValues and draws both. Because of those added
 * lines a list row is not a plan index, so handlers that look up a row rebuild the list and
 * convert with waypointIndex. An identifier being entered already sits in the plan: entryStep puts
 * it there, two presses of ENT keep it, and removeEntry takes it out. Confirmation flags make the
 * next button an answer.
 */
#include "src/Instrumentation/KLN89/kln89_page_fpl.hpp"

#include "src/Instrumentation/KLN89/kln89.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>

namespace {

// This page's place in the unit's page list, given as the return target when ENT opens a
// waypoint's own page; it must agree with the order of that list.
constexpr int kFplPageIndex = 7;

/// The blank slot's list index is the list's size; a list entry past it is nothing.
bool isPseudo(const GPSWaypoint& wp) { return wp.appType == GPS_HDR || wp.appType == GPS_FENCE; }

} // namespace

KLN89FplPage::KLN89FplPage(KLN89* parent) : KLN89Page(parent)
{
    _name = "FPL";
    _nSubPages = 26;
}

KLN89FplPage::~KLN89FplPage() = default;

GPSFlightPlan* KLN89FplPage::shownPlan() const
{
    // The sub-page number is the plan number. Null when the unit holds no such plan, so callers
    // test the result.
    const auto& plans = _kln89->_flightPlans;
    return _subPage >= 0 && std::size_t(_subPage) < plans.size() ? plans[std::size_t(_subPage)].get() : nullptr;
}

bool KLN89FplPage::cursorOn() const { return _kln89->_cursorActive == 1; }

// Filled by updateSelectedId while the cursor is on a waypoint row of plan 0; cleared by typing,
// by switching the cursor off and by leaving the page.
const std::string& KLN89FplPage::GetId() { return _selectedId; }

// ---- The list and its values ---------------------------------------------------------------

void KLN89FplPage::buildList()
{
    // The list is a copy, so the lines inserted below never get into the flight plan itself.
    _list.clear();
    _headerRow = _fenceRow = -1;
    if (const GPSFlightPlan* plan = shownPlan())
        _list = plan->waypoints;
    if (!plan0() || !_kln89->_approachLoaded)
        return;
    // Inserts the line ahead of the first entry with that role and returns its row, or -1 when no
    // entry has it.
    auto insertBefore = [&](GPSAppWpType before, const char* id, GPSAppWpType role) {
        for (std::size_t i = 0; i < _list.size(); ++i) {
            if (_list[i].appType == before) {
                GPSWaypoint line(id, 0.0f, 0.0f, GPS_WP_VIRT);
                line.appType = role;
                _list.insert(_list.begin() + long(i), line);
                return int(i);
            }
        }
        return -1;
    };
    // The header goes in first so that the fence row is counted with the header already in place.
    // For a plan A, IAF, B, MAHP the header lands in row 1 and the fence in row 4.
    _headerRow = insertBefore(GPS_IAF, "HHHH", GPS_HDR);
    _fenceRow = insertBefore(GPS_MAHP, "FFFF", GPS_FENCE);
}

void KLN89FplPage::calcLegValues()
{
    KLN89& u = *_kln89;
    _legValues.clear();
    const GPSFlightPlan* plan = shownPlan();
    if (!plan)
        return;
    const auto& w = plan->waypoints;
    // A value that is not finite shows as dashes. The clamp keeps the conversion to int in range,
    // and adding 0.5 rounds to the nearest whole number.
    auto value = [](double v) { return std::isfinite(v) ? IntToString(int(std::clamp(v, -1e9, 1e9) + 0.5)) : "--"; };
    const bool courses = plan0() ? _activeColumn == 3 : _storedColumn == 1;
    // Columns 1 and 2 of plan 0 have no values, so the list stays empty and drawValue prints
    // nothing.
    if (plan0() && (_activeColumn == 1 || _activeColumn == 2))
        return;
    double sum = 0.0;
    // Distances are running totals. Plan 0 counts from the present position, a stored plan from
    // its first waypoint: with legs of 10 and 15 a stored plan shows 10 and 25, and plan 0, 5
    // short of the first waypoint, shows 15 and 30.
    if (plan0() && !courses && !w.empty())
        sum = DCLGPS::GetGreatCircleDistance(u._gpsLat, u._gpsLon, w[0].lat, w[0].lon);
    for (std::size_t i = 1; i < w.size(); ++i) {
        if (courses) {
            _legValues.push_back(value(u.GetMagHeadingFromTo(w[i - 1].lat, w[i - 1].lon, w[i].lat, w[i].lon)));
        } else {
            sum += DCLGPS::GetGreatCircleDistance(w[i - 1].lat, w[i - 1].lon, w[i].lat, w[i].lon);
            _legValues.push_back(value(sum));
        }
    }
    // Header before fence, as both rows are counted in the finished list. With rows 1 and 4, the
    // values a, b, c become empty, a, b, empty, c.
    if (!_legValues.empty()) {
        // Entry k - 1 stays the value of list entry k; a header first in the list gets its
        // empty value in front.
        for (int row : {_headerRow, _fenceRow})
            if (row >= 0)
                _legValues.insert(_legValues.begin() + std::clamp(row - 1, 0, int(_legValues.size())), std::string());
    }
}

int KLN89FplPage::waypointIndex(int r) const
{
    // Takes off one for each added line above the row. With the header in row 1 and the fence in
    // row 4, row 5 is waypoint 3. An added line itself gives the waypoint below it, and the blank
    // slot gives the plan's size, which is where an append goes.
    int index = r;
    if (_headerRow >= 0 && _headerRow < r)
        --index;
    if (_fenceRow >= 0 && _fenceRow < r)
        --index;
    return index;
}

// ---- Drawing ----------------------------------------------------------------------------------

void KLN89FplPage::drawNumber(int t, int y)
{
    // Tested before _list is indexed, since the blank slot lies one past the end. It is numbered
    // as the next waypoint.
    const bool blank = t >= int(_list.size());
    if (!blank && isPseudo(_list[std::size_t(t)]))
        return;
    const std::string number = IntToString(waypointIndex(t) + 1);
    // Right-aligned to end in column 2: "7" starts there, "12" in column 1.
    _kln89->DrawText(number, 2, 3 - int(number.size()), y);
    // Waypoints of an approach go without the colon, which marks the lines that can be edited.
    if (blank || _list[std::size_t(t)].appType == GPS_APP_NONE)
        _kln89->DrawChar(':', 2, 3, y);
}

void KLN89FplPage::drawValue(int k, int y, int rowLine)
{
    KLN89& u = *_kln89;
    // The first list entry has no leg leading to it and so no value.
    if (k <= 0 || k > int(_legValues.size()))
        return;
    const std::string& text = _legValues[std::size_t(k - 1)];
    const bool distance = plan0() ? _activeColumn == 0 : _storedColumn == 0;
    const bool course = plan0() ? _activeColumn == 3 : _storedColumn == 1;
    if (distance) {
        // Rows below an unfinished entry show dashes, because their totals depend on a waypoint
        // not yet confirmed.
        if (cursorOn() && _entering && _uLinePos < rowLine)
            u.DrawText("----", 2, 12, y);
        else
            u.DrawText(text, 2, 15 - int(text.size()) + 1, y);
    } else if (course && !text.empty()) {
        // A course ends in column 14, one earlier than a distance, because column 15 takes the
        // special character.
        u.DrawText(text, 2, 14 - int(text.size()) + 1, y);
        u.DrawSpecialChar(0, 2, 15, y);
    }
}

void KLN89FplPage::drawColumnLabel(int y)
{
    KLN89& u = *_kln89;
    u.DrawChar('>', 2, 12, y);
    // Only the label blinks; the mark in column 12 stays.
    if (cursorOn() && _uLinePos == 3 && u._blink)
        return;
    const char* label = "Dis";
    if (plan0()) {
        const char* labels[] = {"Dis", "ETE", "UTC", u._obsMode ? "OBS" : "Dtk"};
        label = labels[std::clamp(_activeColumn, 0, 3)];
    } else if (_storedColumn == 1) {
        label = "Dtk";
    }
    u.DrawText(label, 2, 13, y);
}

void KLN89FplPage::drawEntry(int y)
{
    KLN89& u = *_kln89;
    if (u._blink)
        return;
    const int n = int(_entryText.size());
    // With the cursor past the text a blank cell stands for the next character. Otherwise the text
    // is drawn in three pieces: KHWD at position 1 is K in column 4, H in column 5 and WD from
    // column 6.
    if (_entryPos >= n) {
        u.DrawText(_entryText, 2, 4, y);
        u.DrawChar(' ', 2, 4 + _entryPos, y, false, true);
    } else {
        u.DrawText(_entryText.substr(0, std::size_t(_entryPos)), 2, 4, y);
        u.DrawChar(_entryText[std::size_t(_entryPos)], 2, 4 + _entryPos, y, false, true);
        u.DrawText(_entryText.substr(std::size_t(_entryPos) + 1), 2, 5 + _entryPos, y);
    }
}

void KLN89FplPage::drawEntryUnderline(int y)
{
    KLN89& u = *_kln89;
    // Underlines the five entry cells, columns 4 to 8, except the one under the cursor. Position 2
    // gives columns 4 to 5 and 7 to 8; the two ends need a single stroke each.
    if (_entryPos == 0) {
        u.Underline(2, 5, y, 4);
    } else if (_entryPos >= 4) {
        u.Underline(2, 4, y, 4);
    } else {
        u.Underline(2, 4, y, _entryPos);
        u.Underline(2, 5 + _entryPos, y, 4 - _entryPos);
    }
    if (!u._blink)
        u.DrawEnt();
}

void KLN89FplPage::Update(double dt)
{
    // The order matters: the leg values are lined up with the header and fence rows that buildList
    // has just set.
    buildList();
    calcLegValues();
    // The question about deleting a plan is drawn by drawStored, so plan 0 is shown in that layout
    // while it is asked.
    if (!plan0() || _confirmDeletePlan)
        drawStored();
    else
        drawPlan0();
    KLN89Page::Update(dt);
}

void KLN89FplPage::drawStored()
{
    KLN89& u = *_kln89;
    const bool blink = u._blink;
    const bool empty = _list.empty();
    const int size = int(_list.size());
    if (empty) {
        if (!(cursorOn() && _uLinePos == 1 && blink))
            u.DrawText(_confirmDeletePlan ? "Delete FPL?" : "Copy FPL 0?", 2, 0, 3);
    } else {
        // At position 2 both words blink and are underlined together, as they form one choice; at
        // position 1 only the first does.
        if (!(cursorOn() && (_uLinePos == 1 || _uLinePos == 2) && blink))
            u.DrawText(_confirmDeletePlan ? "Delete FPL?" : "Use?", 2, 0, 3);
        if (!_confirmDeletePlan && !(cursorOn() && _uLinePos == 2 && blink))
            u.DrawText("Inverted?", 2, 5, 3);
    }
    if (cursorOn()) {
        if (_uLinePos == 1 && !blink) {
            u.Underline(2, 0, 3, (empty || _confirmDeletePlan) ? 11 : 4);
            u.DrawEnt();
        } else if (_uLinePos == 2 && !blink) {
            u.Underline(2, 0, 3, 14);
            u.DrawEnt();
        } else if (_uLinePos == 3) {
            u.Underline(2, 13, 2, 3);
        } else if (onListRow()) {
            if (_entering)
                drawEntryUnderline(6 - _uLinePos);
            else if (!_confirmDeleteWp)
                u.Underline(2, 4, 6 - _uLinePos, 5);
        }
    }
    drawColumnLabel(2);
    // Two rows scroll and the third is fixed, so scrolling ends with the last waypoint in the
    // second row. This also pulls the top back after deletions.
    _topRow = std::min(_topRow, std::max(0, size - 2));
    // The third row holds the last waypoint until scrolling reaches the end, then the blank slot.
    // With 5 waypoints and the top at 0 it shows entry 4; with the top at 3 the rows are 3, 4 and
    // blank.
    const int last = (size < 3 || size == _topRow + 2) ? size : size - 1;
    for (int i = 0; i < 3; ++i) {
        const int k = i < 2 ? _topRow + i : last;
        const int y = 2 - i, line = 4 + i;
        const bool onRow = cursorOn() && _uLinePos == line;
        // The number gives way to the word "Del", which takes the same cells.
        if (!(onRow && _confirmDeleteWp))
            drawNumber(k, y);
        if (onRow && _confirmDeleteWp && !blink) {
            u.DrawText("Del", 2, 0, y);
            u.DrawChar('?', 2, 10, y);
            u.Underline(2, 0, y, 11);
            u.DrawEnt();
        }
        if (onRow && _entering) {
            drawEntry(y);
            if (i > 0)
                u.DrawText("----", 2, 12, y);
        } else {
            if (!(onRow && blink))
                u.DrawText(k < size ? _list[std::size_t(k)].id : std::string("_____"), 2, 4, y);
            if (i > 0 && k < size)
                drawValue(k, y, line);
        }
        // Nothing follows the blank slot, so a short plan leaves the rows below it empty.
        if (k >= size)
            break;
    }
}

void KLN89FplPage::drawPlan0()
{
    KLN89& u = *_kln89;
    const bool blink = u._blink;
    const int size = int(_list.size());
    int b = u.GetActiveWaypointIndex();
    // Done once after the page is left or its sub-page turned, and then cleared, so that scrolling
    // by knob is not undone at the next draw. The active waypoint goes in the second row where the
    // length allows.
    if (_recentre) {
        if (size <= 1)
            _topRow = 0;
        else if (size <= 4)
            _topRow = 1;
        else
            _topRow = b > 0 ? b - 1 : 0;
        // The active index counts waypoints, the top row counts list rows. The fence is compared
        // with b + 1 because the header has already moved that waypoint down by one.
        if (_headerRow >= 0 && b >= _headerRow)
            _topRow += (_fenceRow >= 0 && b + 1 >= _fenceRow) ? 2 : 1;
        _recentre = false;
    }
    // Turns the active waypoint's index into its list row: with the header in row 1 and the fence
    // in row 4, index 1 becomes 2 and index 3 becomes 5.
    if (b >= 0 && _headerRow >= 0 && b >= _headerRow) {
        ++b;
        if (_fenceRow >= 0 && b >= _fenceRow)
            ++b;
    }
    // The mark is drawn only in the first three rows, the ones that scroll.
    if (b >= 0 && b - _topRow >= 0 && b - _topRow <= 2) {
        const int y = 3 - (b - _topRow);
        if (!(u._waypointAlert && blink))
            u.DrawSpecialChar(4, 2, 0, y);
        // A bracket reaches up to the row before, so the top row has none, and a direct-to has no
        // such leg.
        if (y != 3 && !u._dto) {
            // The header stands between the first approach waypoint and the one before it, so this
            // leg spans an extra row.
            if (_headerRow >= 0 && b == _headerRow + 1)
                u.DrawLongLegBracket(y);
            else
                u.DrawLegBracket(y);
        }
    }
    if (cursorOn()) {
        if (_uLinePos == 3)
            u.Underline(2, 13, 3, 3);
        else if (onListRow() && _entering)
            drawEntryUnderline(7 - _uLinePos);
        else if (onListRow() && !_confirmDeleteWp)
            u.Underline(2, 4, 7 - _uLinePos, 5);
    }
    _topRow = std::min(_topRow, std::max(0, size - 3));
    // A header in the top row writes its approach text as far as column 12 and beyond, where the
    // label would stand.
    if (size > 0 && _topRow != _headerRow)
        drawColumnLabel(3);

    // The same scheme as for a stored plan, with three scrolling rows: a list of 6 with its top at
    // 0 shows rows 0, 1, 2 and 5; with its top at 3 it shows 3, 4, 5 and the blank slot.
    const int last = (size < 4 || size == _topRow + 3) ? size : size - 1;
    for (int j = 0; j < 4 && size >= _topRow + j; ++j) {
        const int t = j < 3 ? _topRow + j : last;
        const int y = 3 - j, line = 4 + j;
        const bool onRow = cursorOn() && _uLinePos == line;
        if (!(onRow && _confirmDeleteWp))
            drawNumber(t, y);
        if (onRow && _confirmDeleteWp && !blink) {
            u.DrawText("Del", 2, 0, y);
            u.DrawChar('?', 2, 10, y);
            u.Underline(2, 0, y, 11);
            u.DrawEnt();
        }
        if (onRow && _entering) {
            drawEntry(y);
            if (j > 0)
                u.DrawText("----", 2, 12, y);
            continue;
        }
        if (!(onRow && blink)) {
            if (t >= size) {
                u.DrawText("_____", 2, 4, y);
            } else {
                const GPSWaypoint& wp = _list[std::size_t(t)];
                if (wp.appType == GPS_FENCE) {
                    u.DrawText("*NO WPT SEQ", 2, 0, y);
                } else if (wp.appType == GPS_HDR) {
                    // The header row doubles as the place for both approach questions.
                    if (_confirmDeleteAppr)
                        u.DrawText("DELETE APPR?", 2, 1, y);
                    else if (_confirmChangeAppr)
                        u.DrawText("CHANGE APPR?", 2, 1, y);
                    else {
                        u.DrawText(u._approachAbbrev, 2, 1, y);
                        u.DrawText(u._approachRwyStr, 2, 7, y);
                        u.DrawText(u._approachID, 2, 12, y);
                    }
                } else {
                    u.DrawText(wp.GetAprId(), 2, 4, y);
                }
            }
        }
        if (j > 0 && t < size)
            drawValue(t, y, line);
        if (t >= size)
            break;
    }
}

// ---- Buttons ------------------------------------------------------------------------------------

void KLN89FplPage::removeEntry()
{
    GPSFlightPlan* plan = shownPlan();
    // Erases only if the index is valid and the waypoint there still carries the entered
    // identifier. With no entry running the index is -1 and the plan is untouched, so CleanUp can
    // call this unconditionally.
    if (plan && _entryIndex >= 0 && _entryIndex < int(plan->waypoints.size()) &&
        plan->waypoints[std::size_t(_entryIndex)].id == _entryText)
        plan->waypoints.erase(plan->waypoints.begin() + _entryIndex);
    endEntry();
}

void KLN89FplPage::endEntry()
{
    _entering = false;
    _entryDone = false;
    // -1 means that no waypoint in the plan belongs to an entry; the next entryStep then inserts
    // one instead of overwriting.
    _entryIndex = -1;
    _entryText.clear();
}

void KLN89FplPage::CrsrPressed()
{
    KLN89& u = *_kln89;
    // While a question is open the button means no: the flag is dropped and the cursor goes off.
    // EntPressed uses this same path to tidy up after deleting a plan.
    if (_confirmDeletePlan || _confirmDeleteAppr) {
        _confirmDeletePlan = _confirmDeleteAppr = false;
        u._cursorActive = 0;
        return;
    }
    _entryPos = 0;
    const GPSFlightPlan* plan = shownPlan();
    const bool empty = !plan || plan->waypoints.empty();
    // The cursor flag is read as the state after the press. Switched on, the cursor gets a
    // starting position, the blank slot for an empty plan; switched off, an unfinished entry is
    // taken out of the plan.
    if (u._cursorActive) {
        if (u._obsMode)
            _uLinePos = 0;
        else if (empty)
            _uLinePos = 4;
        else
            _uLinePos = plan0() ? 3 : 1;
    } else {
        _selectedId.clear();
        if (_entering)
            removeEntry();
    }
}

void KLN89FplPage::ClrPressed()
{
    KLN89& u = *_kln89;
    if (_confirmDeletePlan || _confirmDeleteAppr) {
        _confirmDeletePlan = _confirmDeleteAppr = false;
        u._cursorActive = 0;
        return;
    }
    // Without a cursor CLR asks about the whole plan. The cursor is switched on at position 1 so
    // that the question blinks and is underlined.
    if (!cursorOn()) {
        _confirmDeletePlan = true;
        _uLinePos = 1;
        u._cursorActive = 1;
        return;
    }
    if (_uLinePos == 3) {
        if (plan0())
            _activeColumn = (_activeColumn + 1) % 4;
        else
            _storedColumn = (_storedColumn + 1) % 2;
        return;
    }
    if (!onListRow())
        return;
    buildList();
    GPSFlightPlan* plan = shownPlan();
    const int r = rowIndex();
    // A second CLR withdraws the question; only ENT deletes.
    if (_confirmDeleteWp) {
        _confirmDeleteWp = false;
        u._cursorActive = 0;
        return;
    }
    if (_entering) {
        if (!plan || waypointIndex(r) >= int(plan->waypoints.size())) {
            KS_LOG(KS_GENERAL, KS_ALERT, "ERROR - _uLinePos too big in KLN89FplPage::ClrPressed!");
            return;
        }
        removeEntry();
        _entryPos = 0;
        return;
    }
    if (r < 0 || r >= int(_list.size()))
        return; // the blank slot
    const GPSWaypoint& wp = _list[std::size_t(r)];
    // The header stands for the approach as a whole. Its waypoints cannot be deleted singly and
    // only bring up a message.
    if (wp.appType == GPS_HDR)
        _confirmDeleteAppr = true;
    else if (wp.appType == GPS_FENCE)
        return;
    else if (wp.appType == GPS_APP_NONE)
        _confirmDeleteWp = true;
    else
        ShowScratchpadMessage("Invald", " Del  ");
}

void KLN89FplPage::copyInto(GPSFlightPlan& to, const std::vector<GPSWaypoint>& from, bool reversed)
{
    // Adds to what the target holds, so a plan that is to be replaced must be cleared first.
    // Reversed, each waypoint goes to the front: A, B, C ends as C, B, A. The source must not be
    // the target's own list unless it is empty, as inserting would upset the loop.
    for (const GPSWaypoint& wp : from) {
        if (reversed)
            to.waypoints.insert(to.waypoints.begin(), wp);
        else
            to.waypoints.push_back(wp);
    }
}

void KLN89FplPage::EntPressed()
{
    KLN89& u = *_kln89;
    GPSFlightPlan* plan = shownPlan();
    if (!plan)
        return;
    // Open questions come first, then a running entry, and only then the prompts of the top line,
    // because the cursor position alone does not tell these apart.
    if (_confirmDeletePlan) {
        u.ClearFlightPlan(_subPage);
        // The flag is still set here, so this takes the early branch that drops it and switches
        // the cursor off.
        CrsrPressed();
        return;
    }
    if (_confirmDeleteWp) {
        buildList();
        const int index = waypointIndex(rowIndex());
        if (index < 0 || index >= int(plan->waypoints.size())) {
            KS_LOG(KS_GENERAL, KS_ALERT, "ERROR - _uLinePos too big in KLN89FplPage::EntPressed!");
            return;
        }
        plan->waypoints.erase(plan->waypoints.begin() + index);
        _confirmDeleteWp = false;
        return;
    }
    // The second ENT accepts the waypoint: the entry state is reset without removeEntry, so the
    // plan keeps it.
    if (_entryDone) {
        _entering = _entryDone = false;
        _entryIndex = -1;
        _entryText.clear();
        u._excursionPage = -1;
        _entryPos = 0;
        // The cursor moves to the next row. From row 4 the outer knob would go to the column
        // label, so the position is set directly; lower down the knob also scrolls. _entering must
        // be false by then, or the knob would move the character cursor.
        if (_uLinePos == 4)
            _uLinePos = 5;
        else
            Knob1Right1();
        return;
    }
    if (_entering) {
        if (_entryIndex >= 0 && _entryIndex < int(plan->waypoints.size())) {
            const GPSWaypoint& wp = plan->waypoints[std::size_t(_entryIndex)];
            // The type serves as the page index, so other types must not reach the page list.
            if (wp.type >= GPS_WP_APT && wp.type <= GPS_WP_USR) {
                u._curPage = int(wp.type);
                u._activePage = u._pages[std::size_t(wp.type)].get();
                u._activePage->_entPending = true;
                u._activePage->SetId(wp.id);
                u._clrJump = u._entJump = u._excursionPage = kFplPageIndex;
                u._jumpRestoreCrsr = true;
                u._cursorActive = 0;
            } else {
                KS_LOG(KS_GENERAL, KS_ALERT, "Error - unknown waypoint type found in KLN89::FplPage::EntPressed()");
            }
        }
        _entryDone = true;
        return;
    }
    GPSFlightPlan& active = *u._flightPlans[0];
    if (_uLinePos == 1 && cursorOn()) {
        if (plan->waypoints.empty()) {
            copyInto(*plan, active.waypoints, false);
        } else {
            // Clearing plan 0 would otherwise empty the source as well.
            const std::vector<GPSWaypoint> stored = plan->waypoints; // the plan shown may be plan 0
            u.ClearFlightPlan(0);
            copyInto(active, stored, false);
            u.OrientateToActiveFlightPlan();
            _subPage = 0;
        }
        u.CrsrPressed();
    } else if (_uLinePos == 2 && cursorOn()) {
        if (!plan->waypoints.empty()) {
            const std::vector<GPSWaypoint> stored = plan->waypoints;
            u.ClearFlightPlan(0);
            copyInto(active, stored, true);
            u.OrientateToActiveFlightPlan();
        }
        u.CrsrPressed();
        _subPage = 0;
    }
}

void KLN89FplPage::CleanUp()
{
    // An entry that was never confirmed must not stay in the plan.
    removeEntry();
    KLN89Page::CleanUp();
}

void KLN89FplPage::LoseFocus()
{
    // The entry's flags, text and index are left alone here, as EntPressed needs them again after
    // a visit to the waypoint's own page.
    _recentre = true;
    _entryPos = 0;
    _uLinePos = 0;
    _selectedId.clear();
    _scratchpadMsg = false;
}

// ---- Knobs --------------------------------------------------------------------------------------

void KLN89FplPage::updateSelectedId()
{
    _selectedId.clear();
    if (!plan0() || !onListRow() || !cursorOn())
        return;
    buildList();
    int r = rowIndex();
    // A pseudo-line yields the waypoint just above it.
    while (r >= 0 && r < int(_list.size()) && isPseudo(_list[std::size_t(r)]))
        --r;
    // The blank slot gives the plan's size, and a search that ran off the top gives -1; both leave
    // the identifier empty.
    const int index = waypointIndex(r);
    const GPSFlightPlan* active = _kln89->_activeFP;
    if (active && index >= 0 && index < int(active->waypoints.size()))
        _selectedId = active->waypoints[std::size_t(index)].id;
}

void KLN89FplPage::Knob1Left1()
{
    // The step is used up by withdrawing the question and moves nothing.
    if (_confirmDeletePlan) {
        _confirmDeletePlan = false;
        return;
    }
    _confirmDeleteWp = _confirmChangeAppr = false;
    if (!cursorOn())
        return;
    if (_entering) {
        _entryPos = std::max(_entryPos - 1, 0);
        return;
    }
    const GPSFlightPlan* plan = shownPlan();
    const bool empty = !plan || plan->waypoints.empty();
    // The cursor runs in reading order, not by number: the column label, 3, comes between the
    // first row, 4, and the second, 5. Going left that is 5, 3, 4.
    switch (_uLinePos) {
    case 0:
        break;
    case 1:
        _uLinePos = 0;
        break;
    case 2:
        _uLinePos = 1;
        break;
    case 3:
        _uLinePos = 4;
        break;
    case 4:
        // The list scrolls back to its start before the cursor leaves the first row. An empty
        // stored plan goes to 1, since it has no inverted choice at 2.
        if (empty)
            _uLinePos = plan0() ? 0 : 1;
        else if (_topRow > 0)
            --_topRow;
        else
            _uLinePos = plan0() ? 0 : 2;
        break;
    case 5:
        _uLinePos = 3;
        break;
    default:
        --_uLinePos;
        break;
    }
    updateSelectedId();
}

void KLN89FplPage::Knob1Right1()
{
    if (_confirmDeletePlan) {
        _confirmDeletePlan = false;
        return;
    }
    _confirmDeleteWp = _confirmChangeAppr = false;
    if (!cursorOn())
        return;
    if (_entering) {
        // Identifiers have at most five characters, positions 0 to 4.
        _entryPos = std::min(_entryPos + 1, 4);
        return;
    }
    buildList();
    const GPSFlightPlan* plan = shownPlan();
    const int size = plan ? int(plan->waypoints.size()) : 0;
    const int e = int(_list.size()) - size; // the pseudo-lines
    switch (_uLinePos) {
    case 0:
        _uLinePos = plan0() ? 4 : 1;
        break;
    case 1:
        _uLinePos = size == 0 ? 4 : 2;
        break;
    case 2:
        _uLinePos = 4;
        break;
    case 3:
        // An empty plan has only the blank slot in row 4, so there is no row to go on to.
        if (size > 0)
            _uLinePos = 5;
        break;
    case 4:
        _uLinePos = 3;
        break;
    case 5:
        if (plan0())
            _uLinePos = 6;
        else if (size != 1 && _topRow != size - 1) {
            // Scrolls while the cursor stays put, then steps down. With 5 waypoints the top moves
            // from 0 to 2, and the next step goes to position 6, where the last waypoint is shown.
            if (_topRow < size - 3)
                ++_topRow;
            else
                _uLinePos = 6;
        }
        break;
    case 6:
        if (plan0()) {
            if (size != 1 && _topRow != size + e - 1) {
                // Counts list rows, added lines included: a list of 7 scrolls until its top is 3,
                // and then the cursor goes to the fourth row.
                if (_topRow < size + e - 4)
                    ++_topRow;
                else
                    _uLinePos = 7;
            }
        } else if (size != 2 && _topRow != size - 2) {
            // The cursor stays in the third row while the list moves up, so that this row becomes
            // the blank slot.
            ++_topRow;
        }
        break;
    default:
        if (plan0()) {
            if (size != 3 && _topRow != size - 3)
                ++_topRow;
        } else if (size != 2 && _topRow != size - 2) {
            ++_topRow;
        }
        break;
    }
    updateSelectedId();
}

void KLN89FplPage::knob2(int step)
{
    KLN89& u = *_kln89;
    if (_confirmDeletePlan) {
        _confirmDeletePlan = false;
        return;
    }
    _confirmDeleteWp = false;
    // Without a cursor, or at position 0, the knob turns the sub-page through the base class.
    if (!cursorOn() || _uLinePos == 0) {
        if (!cursorOn())
            _recentre = true;
        if (step < 0)
            KLN89Page::Knob2Left1();
        else
            KLN89Page::Knob2Right1();
        return;
    }
    if (!onListRow())
        return;
    buildList();
    const int r = rowIndex();
    // The blank slot fails this test and goes straight on to the entry.
    if (r >= 0 && r < int(_list.size())) {
        const GPSWaypoint& wp = _list[std::size_t(r)];
        if (wp.appType == GPS_HDR) {
            _confirmChangeAppr = true;
            return;
        }
        if (wp.appType == GPS_FENCE)
            return;
        // Nothing can be inserted ahead of an approach waypoint. The entry's own waypoint is
        // exempt, because it takes its role from the match and would otherwise block its own next
        // step.
        if (wp.appType != GPS_APP_NONE && !(_entering && waypointIndex(r) == _entryIndex)) {
            ShowScratchpadMessage("Invald", " Add  ");
            return;
        }
    }
    (void)u;
    entryStep(step);
}

void KLN89FplPage::entryStep(int step)
{
    KLN89& u = *_kln89;
    GPSFlightPlan* plan = shownPlan();
    if (!plan)
        return;
    _entryPos = std::clamp(_entryPos, 0, 4);
    // A new entry starts from the unit's default first character: a right step takes it as it is,
    // a left step the one before it.
    if (_entryText.empty()) {
        _entryText += step > 0 ? u._defaultFirstChar : KLN89::DecChar(u._defaultFirstChar, false, true);
    } else if (_entryPos >= int(_entryText.size())) {
        _entryText += step > 0 ? 'A' : '9';
    } else {
        char& c = _entryText[std::size_t(_entryPos)];
        c = step > 0 ? KLN89::IncChar(c, _entryPos > 0) : KLN89::DecChar(c, _entryPos > 0);
    }
    _entering = true;
    _selectedId.clear();

    // Searches by the characters up to the cursor only, so the rest of an earlier completion does
    // not narrow the search.
    std::unique_ptr<GPSWaypoint> found = u.FindFirstByIdPrefix(_entryText.substr(0, std::size_t(_entryPos) + 1));
    if (!found) {
        // With no match the completed tail is cut off, leaving just what was dialled.
        if (int(_entryText.size()) > _entryPos + 1)
            _entryText.resize(std::size_t(_entryPos) + 1);
        return;
    }
    _entryText = found->id;
    auto& wps = plan->waypoints;
    // Later steps overwrite the same waypoint, so one entry adds a single waypoint however often
    // the match changes.
    if (_entryIndex >= 0 && _entryIndex < int(wps.size())) {
        GPSWaypoint& wp = wps[std::size_t(_entryIndex)];
        wp.id = found->id;
        wp.lat = found->lat;
        wp.lon = found->lon;
        wp.type = found->type;
        wp.appType = found->appType;
    } else {
        // The first match is inserted ahead of the waypoint in the cursor row, which moves down
        // one. On the blank slot the index equals the plan's size and the waypoint is appended.
        const int index = std::max(0, waypointIndex(rowIndex()));
        _entryIndex = std::min(index, int(wps.size()));
        wps.insert(wps.begin() + _entryIndex, *found);
    }
}

void KLN89FplPage::Knob2Left1() { knob2(-1); }

void KLN89FplPage::Knob2Right1() { knob2(1); }
