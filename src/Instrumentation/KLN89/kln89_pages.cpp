/*
 * Sets up the named pages and runs the direct-to page. There _entryState steers the keys: 0 is an
 * identifier handed in by SetId, 1 a typed one, 2 an empty entry.
 */
#include "src/Instrumentation/KLN89/kln89_pages.hpp"

#include "src/Instrumentation/KLN89/kln89.hpp"

KLN89NamedPage::KLN89NamedPage(KLN89* parent, const char* name, int subPages, const char* id) : KLN89Page(parent)
{
    _name = name;
    _nSubPages = subPages;
    _id = id;
}

KLN89AltPage::KLN89AltPage(KLN89* parent) : KLN89NamedPage(parent, "ALT", 2)
{
    _uLinePos = 1;
    _maxULinePos = 1;
}

KLN89NrstPage::KLN89NrstPage(KLN89* parent) : KLN89NamedPage(parent, "NRST", 2)
{
    _uLinePos = 1;
    _maxULinePos = 8;
}

KLN89DirPage::KLN89DirPage(KLN89* parent) : KLN89NamedPage(parent, "DIR", 1) { _maxULinePos = 4; }

void KLN89DirPage::SetId(const std::string& id)
{
    if (!id.empty()) {
        _id = id;
        _entryState = 0;
        // Scanning starts at the plan's last waypoint; without a plan or waypoints the old index
        // stays.
        if (_kln89->_activeFP && !_kln89->_activeFP->waypoints.empty())
            _scanIndex = int(_kln89->_activeFP->waypoints.size()) - 1;
    } else {
        _entryState = 2;
    }
    _savedCursorActive = _kln89->_cursorActive;
    _uLinePos = 1;
}

void KLN89DirPage::ClrPressed()
{
    if (!_kln89->_cursorActive)
        return;
    // CLR works in two stages: the first press empties the entry, the next restores the saved
    // cursor state and returns to the current page.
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
    // Trailing blanks are cut before the test below, so an all-blank entry counts as empty and
    // cancels.
    while (!_id.empty() && _id.back() == ' ')
        _id.pop_back();
    if (_entryState == 2 || _id.empty()) {
        _kln89->DtoCancel();
    } else if (_entryState == 1) {
        // A typed identifier is shown on its own waypoint page first; ENT there flies to it.
        _kln89->_dtoReview = true;
        std::unique_ptr<GPSWaypoint> wp = _kln89->FindFirstById(_id);
        // The waypoint type doubles as the index into _pages, so the two orders must match; no
        // match or a type beyond GPS_WP_USR goes to page 4.
        _kln89->_curPage = wp && wp->type <= GPS_WP_USR ? int(wp->type) : 4;
        _kln89->_activePage = _kln89->_pages[std::size_t(_kln89->_curPage)].get();
        _kln89->_activePage->SetId(_id);
        _kln89->_activePage->_entPending = true;
    } else {
        _kln89->DtoInitiate(_id);
    }
}
