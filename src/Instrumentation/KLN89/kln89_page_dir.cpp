/*
 * Runs the direct-to entry as a small state machine: _entryState decides what ENT, CLR, the inner
 * knob and the drawing do with _id. SetId starts it with a proposal or blank, and knob2 then scans
 * flight plan waypoints or types characters. EntPressed ends it by starting or cancelling the
 * direct-to in the unit core, or by handing the identifier to a waypoint page.
 */
#include "src/Instrumentation/KLN89/kln89_page_dir.hpp"

#include "src/Instrumentation/KLN89/kln89.hpp"
#include "src/Main/av_props.hpp"

#include <algorithm>

KLN89DirPage::KLN89DirPage(KLN89* parent) : KLN89Page(parent)
{
    _name = "DIR";
    _nSubPages = 1;
    _maxULinePos = 4;
}

KLN89DirPage::~KLN89DirPage() = default;

void KLN89DirPage::SetId(const std::string& id)
{
    if (!id.empty()) {
        _id = id;
        _entryState = 0;
        // The scan starts on the last waypoint, so the first step to the right wraps to the first
        // one.
        if (_kln89->_activeFP && !_kln89->_activeFP->waypoints.empty())
            _scanIndex = int(_kln89->_activeFP->waypoints.size()) - 1;
    } else {
        _entryState = 2;
    }
    // Kept so that leaving by CLR gives the page shown before its cursor state back.
    _savedCursorActive = _kln89->_cursorActive;
    _uLinePos = 1;
}

void KLN89DirPage::ClrPressed()
{
    if (!_kln89->_cursorActive)
        return;
    if (_entryState == 2) {
        _kln89->_cursorActive = _savedCursorActive;
        _kln89->_activePage = _kln89->_pages[std::size_t(_kln89->_curPage)].get();
    } else {
        _entryState = 2;
        _id.clear();
    }
}

void KLN89DirPage::EntPressed()
{
    // Typing pads the entry with blanks up to the cursor; they must go before the lookup. An entry
    // of blanks alone becomes empty and cancels.
    while (!_id.empty() && _id.back() == ' ')
        _id.pop_back();
    if (_entryState == 2 || _id.empty()) {
        _kln89->DtoCancel();
    } else if (_entryState == 1) {
        // A typed identifier is shown on its own waypoint page first; ENT there flies to it.
        _kln89->_dtoReview = true;
        std::unique_ptr<GPSWaypoint> wp = _kln89->FindFirstById(_id);
        // The waypoint type serves as the page index; a type past GPS_WP_USR, like no match, falls
        // back to page 4.
        _kln89->_curPage = wp && wp->type <= GPS_WP_USR ? int(wp->type) : 4;
        _kln89->_activePage = _kln89->_pages[std::size_t(_kln89->_curPage)].get();
        _kln89->_activePage->SetId(_id);
        _kln89->_activePage->_entPending = true;
    } else {
        _kln89->DtoInitiate(_id);
    }
}

void KLN89DirPage::Knob2Left1() { knob2(-1); }

void KLN89DirPage::Knob2Right1() { knob2(1); }

void KLN89DirPage::complete(int length)
{
    // With no match _id stays as typed, so any identifier can still be spelled out.
    if (std::unique_ptr<GPSWaypoint> wp = _kln89->FindFirstByIdPrefix(_id.substr(0, std::size_t(length))))
        _id = wp->id;
}

void KLN89DirPage::knob2(int step)
{
    KLN89& u = *_kln89;
    if (u._cursorActive != 1) {
        // The direct-to is left for the page shown before, which takes the step.
        u._activePage = u._pages[std::size_t(u._curPage)].get();
        step < 0 ? u._activePage->Knob2Left1() : u._activePage->Knob2Right1();
        return;
    }
    if (avGetBool("/instrumentation/kln89/scan-pull")) {
        const std::vector<GPSWaypoint>* wps = u._activeFP ? &u._activeFP->waypoints : nullptr;
        if (_entryState == 2 && wps && !wps->empty()) {
            _entryState = 0;
            _scanIndex = int(wps->size()) - 1;
        }
        // A step in scan mode leaves an identifier that is being typed alone.
        if (_entryState != 0)
            return;
        if (!wps || wps->empty()) {
            _entryState = 2;
            return;
        }
        const int last = int(wps->size()) - 1;
        // The plan may have become shorter since the index was set.
        if (_scanIndex < 0 || _scanIndex > last)
            _scanIndex = last;
        _scanIndex = step < 0 ? (_scanIndex == 0 ? last : _scanIndex - 1) : (_scanIndex == last ? 0 : _scanIndex + 1);
        _id = (*wps)[std::size_t(_scanIndex)].id;
        return;
    }
    if (_entryState == 1) {
        const int p = std::clamp(_uLinePos, 0, 4);
        // Makes sure there is a character under the cursor to step, even if the cursor was moved
        // past the end.
        if (int(_id.size()) < p + 1)
            _id.resize(std::size_t(p + 1), ' ');
        char& c = _id[std::size_t(p)];
        c = step < 0 ? KLN89::DecChar(c, p != 0) : KLN89::IncChar(c, p != 0);
        // Searches only up to the cursor, so what stands to its right is replaced: stepping the H
        // of KHWD looks for KI.
        complete(p + 1);
    } else {
        // The first step replaces the whole entry, a proposed one included, and puts the cursor on
        // the first character for the steps that follow.
        _id = step < 0 ? "9" : "A";
        complete(1);
        _uLinePos = 0;
        _entryState = 1;
    }
}

void KLN89DirPage::Update(double dt)
{
    KLN89& u = *_kln89;
    u.DrawText("DIRECT TO:", 2, 2, 3);
    if (u._cursorActive == 1) {
        std::string t = _id;
        if (t.size() < 5)
            t.resize(5, ' ');
        if (_entryState == 1) {
            if (!u._blink) {
                u.DrawText(t, 2, 4, 1, false, _uLinePos);
                u.DrawEnt();
            }
            u.Underline(2, 4, 1, 5);
        } else if (_entryState == 2) {
            if (!u._blink)
                u.DrawText("_____", 2, 4, 1);
            u.Underline(2, 4, 1, 5);
        } else if (!u._blink) {
            // 99 lies outside the five characters; while typing, the cursor position is passed
            // instead.
            u.DrawText(t, 2, 4, 1, false, 99);
            u.DrawEnt();
        }
    } else {
        u.DrawText("_____", 2, 4, 1);
    }
    KLN89Page::Update(dt);
}
