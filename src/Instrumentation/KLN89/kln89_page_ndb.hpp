#pragma once
// The KLN89's NDB page: a non-directional beacon by identifier. NDB 1 gives its frequency
// (kHz), name and position; NDB 2 the bearing and distance from the aircraft.
//
// Threads: main thread only.

#include "src/Instrumentation/KLN89/kln89_page_waypoint.hpp"
#include "src/Navaids/navrecord.hpp"

class KLN89NDBPage : public KLN89WaypointPage
{
public:
    explicit KLN89NDBPage(KLN89* parent);
    ~KLN89NDBPage() override;

    std::string _ndbIdent = "SF";
    std::string _savedNdbIdent;
    KSSharedPtr<AVNavRecord> _ndb;

protected:
    std::string& ident() override { return _ndbIdent; }
    std::string& savedIdent() override { return _savedNdbIdent; }
    AVPositioned* found() const override { return _ndb.get(); }
    void lookUp(bool exact) override;
    void dropResult() override { _ndb.reset(); }
    int cursorPositions() const override { return _subPage == 0 ? 17 : 4; }
    int toFromPosition() const override { return _subPage == 1 ? 4 : 0; }
    void drawData() override;
    void drawPlaceholders() override;
};
