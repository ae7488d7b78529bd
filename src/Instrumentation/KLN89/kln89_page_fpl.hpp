#pragma once
// The KLN89's FPL page: subpage n shows flight plan n of the unit's 26. Plan 0 (the one flown)
// shows the active waypoint and leg, a loaded approach between its header and fence lines and
// a value column (cumulative distance, ETE, UTC or desired track); plans 1 to 25 offer
// "Use?", "Inverted?" and, when empty, "Copy FPL 0?". On a list row the inner knob types an
// identifier: the nearest match is put into the plan at once and reviewed on its own waypoint
// page, where ENT keeps it and CLR takes it out again. CLR on a row asks to delete its
// waypoint; CLR with the cursor off asks to delete the whole plan.
//
// The waypoint being entered is held by its index in the shown plan and checked against its
// identifier before it is taken out, so a plan changed meanwhile loses nothing else.
//
// Threads: main thread only.

#include "src/Instrumentation/KLN89/kln89_page.hpp"
#include "src/Instrumentation/dclgps/gps_records.hpp"

#include <string>
#include <vector>

class KLN89FplPage : public KLN89Page
{
public:
    explicit KLN89FplPage(KLN89* parent);
    ~KLN89FplPage() override;

    void Update(double dt) override;
    void Knob1Left1() override;
    void Knob1Right1() override;
    void Knob2Left1() override;
    void Knob2Right1() override;
    void CrsrPressed() override;
    void EntPressed() override;
    void ClrPressed() override;
    void CleanUp() override;
    void LoseFocus() override;
    const std::string& GetId() override;

    int _storedColumn = 0; // plans 1 to 25: 0 "Dis", 1 "Dtk"
    int _activeColumn = 0; // plan 0: 0 "Dis", 1 "ETE", 2 "UTC", 3 "Dtk"
    bool _entering = false;
    bool _entryDone = false;
    std::string _entryText;
    int _entryIndex = -1; // the entered waypoint's index in the shown plan, -1 when none
    int _entryPos = 0;
    int _topRow = 0;
    bool _recentre = true;
    int _headerRow = -1, _fenceRow = -1;
    bool _confirmDeletePlan = false;
    bool _confirmDeleteWp = false;
    bool _confirmDeleteAppr = false;
    bool _confirmChangeAppr = false;
    std::string _selectedId;
    std::vector<std::string> _legValues;

private:
    GPSFlightPlan* shownPlan() const;
    bool plan0() const { return _subPage == 0; }
    void buildList();
    void calcLegValues();
    /// List index of the cursor's row, and the plan index of a list index.
    int rowIndex() const { return _uLinePos + _topRow - 4; }
    int waypointIndex(int listIndex) const;
    bool onListRow() const { return _uLinePos >= 4; }
    bool cursorOn() const;
    void drawNumber(int listIndex, int y);
    void drawValue(int listIndex, int y, int rowLine);
    void drawColumnLabel(int y);
    void drawEntry(int y);
    void drawEntryUnderline(int y);
    void drawStored();
    void drawPlan0();
    void removeEntry();
    void endEntry();
    void knob2(int step);
    void entryStep(int step);
    void updateSelectedId();
    void copyInto(GPSFlightPlan& to, const std::vector<GPSWaypoint>& from, bool reversed);

    std::vector<GPSWaypoint> _list; // the shown plan with the approach's header and fence lines
};
