#pragma once
// The KLN89's ACT page: the active waypoint on the waypoint page of its kind, drawn by private
// APT, VOR, NDB, INT and USR pages of its own (which keep their own subpage between visits),
// with the waypoint's number in flight plan 0 before its identifier. A waypoint the unit made
// itself (a direct-to origin, a computed position) shows only the left field.
//
// The active waypoint is latched on the first update after the page is shown, by reference,
// so that later changes of it show at once. Threads: main thread only.

#include "src/Instrumentation/KLN89/kln89_page.hpp"

#include <memory>

struct GPSWaypoint;

class KLN89ActPage : public KLN89Page
{
public:
    explicit KLN89ActPage(KLN89* parent);
    ~KLN89ActPage() override;

    void Update(double dt) override;
    void Knob1Left1() override;
    void Knob1Right1() override;
    void Knob2Left1() override;
    void Knob2Right1() override;
    void CrsrPressed() override;
    void EntPressed() override;
    void ClrPressed() override;
    void LoseFocus() override;

    const GPSWaypoint* _actWaypoint = nullptr;
    KLN89Page* _shownPage = nullptr;
    std::unique_ptr<KLN89Page> _aptPage, _vorPage, _ndbPage, _intPage, _usrPage;
};
