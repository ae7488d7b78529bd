#pragma once
// The KLN89's INT page: an intersection (fix) by identifier. INT 1 gives its position and the
// bearing and distance from the aircraft; INT 2 its radial and distance from the nearest VOR
// within 1000 nm, when there is one.
//
// Threads: main thread only.

#include "src/Instrumentation/KLN89/kln89_page_waypoint.hpp"
#include "src/Navaids/navrecord.hpp"

class KLN89IntPage : public KLN89WaypointPage
{
public:
    explicit KLN89IntPage(KLN89* parent);
    ~KLN89IntPage() override;

    std::string _intIdent = "PORTE";
    std::string _savedIntIdent;
    KSSharedPtr<AVFix> _fix;
    std::string _lastIntIdent;
    KSSharedPtr<AVNavRecord> _refVor;
    double _refVorRadial = 0; // magnetic, degrees
    double _refVorDist = 0;   // nautical miles

protected:
    std::string& ident() override { return _intIdent; }
    std::string& savedIdent() override { return _savedIntIdent; }
    AVPositioned* found() const override { return _fix.get(); }
    void lookUp(bool exact) override;
    void dropResult() override { _fix.reset(); }
    int cursorPositions() const override { return 6; }
    int toFromPosition() const override { return _subPage == 0 ? 6 : 0; }
    void drawData() override;
    void drawPlaceholders() override;
    void foundNew() override;
    void drawActMark() override;
};
