#pragma once
// The KLN89's NAV page: NAV 1 the leg with the CDI (or the cross-track line or the CDI scale),
// desired track, track, bearing or radial and time to the active waypoint; NAV 2 the present
// position; NAV 3 the clock, departure, arrival and flight times; NAV 4 the moving map with its
// option menu, range, left-field value and the scan of the active flight plan (while
// /instrumentation/kln89/scan-pull is set, the inner knob steps through its waypoints and D->
// offers the one scanned).
//
// Threads: main thread only.

#include "src/Instrumentation/KLN89/kln89_page.hpp"

class KLN89NavPage : public KLN89Page
{
public:
    explicit KLN89NavPage(KLN89* parent);
    ~KLN89NavPage() override;

    void Update(double dt) override;
    void Knob1Left1() override;
    void Knob1Right1() override;
    void Knob2Left1() override;
    void Knob2Right1() override;
    void CrsrPressed() override;
    void EntPressed() override;
    void ClrPressed() override;
    void LoseFocus() override;

    /// The waypoint D-> flies to from the map while scanning; empty when not scanning.
    std::string GetNav4WpId();

    /// The arrival time "HHMM" at the indicated clock (hour and minute texts) after t seconds;
    /// empty for a negative or unusable time.
    static std::string ArrivalTime(const std::string& hour, const std::string& minute, double t);

    int _nav1DeviationMode = 0; // 0 CDI, 1 "Fly" cross-track, 2 CDI scale
    int _nav1BearingMode = 0;   // 0 bearing to, 1 radial from, 2 "Vnv Off"
    int _nav4FieldMode = 0;     // 0 desired track, 1 ground speed, 2 time to go, 3 cross-track
    bool _menuActive = false;
    int _menuItem = 0; // 0 SUA, 1 VOR, 2 APT, 3 orientation
    bool _scanValid = false;
    int _scanIndex = -1;

private:
    bool cursorAt(int position) const;
    /// The scanned waypoint's index in the active plan, or -1 when none.
    int scanned() const;
    void scanStep(int step);
    void knob2(int step);
    void drawNav1();
    void drawNav2();
    void drawNav3();
    void drawNav4();
};
