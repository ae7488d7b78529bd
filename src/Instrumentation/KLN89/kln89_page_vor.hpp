#pragma once
// The KLN89's VOR page: a VOR by identifier. VOR 1 gives its frequency, name and position;
// VOR 2 its magnetic variation (shown as E 0 for every station) and the bearing and distance
// from the aircraft.
//
// Threads: main thread only.

#include "src/Instrumentation/KLN89/kln89_page_waypoint.hpp"
#include "src/Navaids/navrecord.hpp"

class KLN89VorPage : public KLN89WaypointPage
{
public:
    explicit KLN89VorPage(KLN89* parent);
    ~KLN89VorPage() override;

    std::string _vorIdent = "OSI";
    std::string _savedVorIdent;
    KSSharedPtr<AVNavRecord> _vor;

protected:
    std::string& ident() override { return _vorIdent; }
    std::string& savedIdent() override { return _savedVorIdent; }
    AVPositioned* found() const override { return _vor.get(); }
    void lookUp(bool exact) override;
    void dropResult() override { _vor.reset(); }
    int cursorPositions() const override { return _subPage == 0 ? 17 : 4; }
    int toFromPosition() const override { return _subPage == 1 ? 4 : 0; }
    void drawData() override;
    void drawPlaceholders() override;
};

/// A station name as far as the right-hand field shows it.
std::string kln89FieldName(const std::string& name);
