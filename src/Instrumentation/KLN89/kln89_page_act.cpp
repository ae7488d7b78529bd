/*
 * Shows the active waypoint by handing drawing, both knobs, CRSR, ENT and CLR to one of five
 * private pages, picked by waypoint type on each update. The private pages share the unit but keep
 * their own cursor line and subpage. Until the first update no page is picked, and input is
 * ignored or falls to the base.
 */
#include "src/Instrumentation/KLN89/kln89_page_act.hpp"

#include "src/Instrumentation/KLN89/kln89.hpp"

KLN89ActPage::KLN89ActPage(KLN89* parent) : KLN89Page(parent)
{
    _name = "ACT";
    _nSubPages = 1;
    _aptPage = std::make_unique<KLN89AptPage>(parent);
    _vorPage = std::make_unique<KLN89VorPage>(parent);
    _ndbPage = std::make_unique<KLN89NDBPage>(parent);
    _intPage = std::make_unique<KLN89IntPage>(parent);
    _usrPage = std::make_unique<KLN89UsrPage>(parent);
}

KLN89ActPage::~KLN89ActPage() = default;

void KLN89ActPage::Update(double dt)
{
    KLN89& u = *_kln89;
    if (!_actWaypoint)
        _actWaypoint = &u._activeWaypoint;
    switch (_actWaypoint->type) {
    case GPS_WP_APT: _shownPage = _aptPage.get(); break;
    case GPS_WP_VOR: _shownPage = _vorPage.get(); break;
    case GPS_WP_NDB: _shownPage = _ndbPage.get(); break;
    case GPS_WP_INT: _shownPage = _intPage.get(); break;
    case GPS_WP_USR: _shownPage = _usrPage.get(); break;
    default: _shownPage = nullptr; break;
    }
    _id = _actWaypoint->id;
    if (!_shownPage) {
        KLN89Page::Update(dt);
        return;
    }
    // The identifier goes in first so that the page has this waypoint's data loaded when it draws.
    _shownPage->SetId(_id);
    _shownPage->Update(dt);
}

void KLN89ActPage::Knob1Left1()
{
    if (_shownPage)
        _shownPage->Knob1Left1();
}

void KLN89ActPage::Knob1Right1()
{
    if (_shownPage)
        _shownPage->Knob1Right1();
}

void KLN89ActPage::Knob2Left1()
{
    if (_kln89->_cursorActive != 1 && _shownPage)
        _shownPage->Knob2Left1();
}

void KLN89ActPage::Knob2Right1()
{
    if (_kln89->_cursorActive != 1 && _shownPage)
        _shownPage->Knob2Right1();
}

void KLN89ActPage::CrsrPressed()
{
    if (_shownPage)
        _shownPage->CrsrPressed();
    else
        KLN89Page::CrsrPressed();
}

void KLN89ActPage::EntPressed()
{
    if (_shownPage)
        _shownPage->EntPressed();
    else
        KLN89Page::EntPressed();
}

void KLN89ActPage::ClrPressed()
{
    if (_shownPage)
        _shownPage->ClrPressed();
    else
        KLN89Page::ClrPressed();
}

// _shownPage stays set, so input still reaches the page when its own subpage step calls this
// through the base knob 2.
void KLN89ActPage::LoseFocus() { _actWaypoint = nullptr; }
