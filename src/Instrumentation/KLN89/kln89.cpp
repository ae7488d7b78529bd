/*
 * Drives a panel GPS unit's buttons, pages and screen on top of DCLGPS. Commands look up the live
 * unit and call its button and knob methods, which change the page and cursor state or pass the
 * press on to the active page. update() then advances the base class and the timers and redraws
 * the whole screen, with either a message or the active page. _curPage indexes the pages the outer
 * knob turns through, while _activePage may instead point at the altitude, direct-to or nearest
 * page, which lie outside that list; _curPage then still names the page underneath.
 */
#include "src/Instrumentation/KLN89/kln89.hpp"

#include "src/Cockpit/panel/raster_area.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/builtin_commands.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <algorithm>

namespace {

/// The unit the commands reach: the live "kln89" subsystem, if any.
KLN89* liveUnit() { return theGlobalState ? dynamic_cast<KLN89*>(theGlobalState->getSubsystem("kln89")) : nullptr; }

// The unit's message-alert node, read while a unit is bound.
KLN89* boundUnit = nullptr;
// The tie takes a plain function with no object, so the unit is found through boundUnit; with none
// bound the alert reads false.
bool getMessageAlert() { return boundUnit && boundUnit->GetMsgAlert(); }

// Each method gets its own plain function, as the command table needs. The unit is looked up at
// every press, so a registered command holds no pointer to a unit and does nothing when there is
// none.
template <void (KLN89::*Operation)()>
bool command(const KSPropertyNode*, KSPropertyNode*)
{
    if (KLN89* unit = liveUnit())
        (unit->*Operation)();
    return true;
}

const struct {
    const char* name;
    KSCommandMgr::command_t fn;
} kCommands[] = {
    {"kln89_msg_pressed", &command<&KLN89::MsgPressed>},   {"kln89_obs_pressed", &command<&KLN89::OBSPressed>},
    {"kln89_alt_pressed", &command<&KLN89::AltPressed>},   {"kln89_nrst_pressed", &command<&KLN89::NrstPressed>},
    {"kln89_dto_pressed", &command<&KLN89::DtoPressed>},   {"kln89_clr_pressed", &command<&KLN89::ClrPressed>},
    {"kln89_ent_pressed", &command<&KLN89::EntPressed>},   {"kln89_crsr_pressed", &command<&KLN89::CrsrPressed>},
    {"kln89_knob1left1", &command<&KLN89::Knob1Left1>},    {"kln89_knob1right1", &command<&KLN89::Knob1Right1>},
    {"kln89_knob2left1", &command<&KLN89::Knob2Left1>},    {"kln89_knob2right1", &command<&KLN89::Knob2Right1>},
};

// The constructor files all of these under the state "CA", so a town elsewhere could not simply be
// added to this table.
const char* const kTowns[][2] = {
    {"KSFO", "San Francisco"}, {"KSQL", "San Carlos"}, {"KPAO", "Palo Alto"}, {"KNUQ", "Mountain View"},
    {"KSJC", "San Jose"},      {"KRHV", "San Jose"},   {"E16", "San Martin"}, {"KWVI", "Watsonville"},
    {"KOAK", "Oakland"},       {"KHWD", "Hayward"},    {"KLVK", "Livermore"}, {"KCCR", "Concord"},
    {"KTCY", "Tracy"},         {"KSCK", "Stockton"},   {"KHAF", "Half Moon Bay"},
};

} // namespace

KLN89::KLN89(std::shared_ptr<RasterArea2D> display) : DCLGPS(std::move(display))
{
    _xBorder = 0;
    _yBorder = 4;
    _xFieldBorder[2] = 2;
    _xFieldStart[2] = 45;
    _curPage = 0;

    // The order is fixed by index elsewhere: 0 to 4 get ENT before a jump back, 0 to 5 can propose
    // a waypoint for direct-to, 6 is the NAV page and 7 the flight plan page.
    _pages.push_back(std::make_unique<KLN89AptPage>(this));
    _pages.push_back(std::make_unique<KLN89VorPage>(this));
    _pages.push_back(std::make_unique<KLN89NDBPage>(this));
    _pages.push_back(std::make_unique<KLN89IntPage>(this));
    _pages.push_back(std::make_unique<KLN89UsrPage>(this));
    _pages.push_back(std::make_unique<KLN89ActPage>(this));
    _pages.push_back(std::make_unique<KLN89NavPage>(this));
    _pages.push_back(std::make_unique<KLN89FplPage>(this));
    _pages.push_back(std::make_unique<KLN89CalPage>(this));
    _pages.push_back(std::make_unique<KLN89SetPage>(this));
    _pages.push_back(std::make_unique<KLN89OthPage>(this));
    // These three stay out of _pages, so turning the outer knob never selects them and no page bar
    // is drawn for them.
    _altPage = std::make_unique<KLN89AltPage>(this);
    _dirPage = std::make_unique<KLN89DirPage>(this);
    _nrstPage = std::make_unique<KLN89NrstPage>(this);
    _activePage = _pages[0].get();

    _obsMode = false;
    _dto = false;
    _obsHeading = 215;

    _maxFlightPlans = 26;
    for (unsigned int i = 0; i < _maxFlightPlans; ++i)
        _flightPlans.push_back(std::make_unique<GPSFlightPlan>());
    // Plan 0 is the active one. The plans are held by pointer, so this address stays valid even if
    // the vector grows.
    _activeFP = _flightPlans[0].get();

    for (const auto& [ident, town] : kTowns) {
        _airportTowns[ident] = town;
        _airportStates[ident] = "CA";
    }
}

KLN89::~KLN89()
{
    // The tied getter reads through boundUnit, which must not outlive the unit if unbind() was not
    // called.
    if (boundUnit == this)
        boundUnit = nullptr;
    for (unsigned int i = 0; i < _flightPlans.size(); ++i)
        ClearFlightPlan(int(i));
}

void KLN89::registerCommands()
{
    // Without globals, or before they have a command manager, the commands go to the shared
    // instance.
    KSCommandMgr* commands = theGlobalState && theGlobalState->getCommandMgr() ? theGlobalState->getCommandMgr()
                                                                                : KSCommandMgr::instance();
    for (const auto& c : kCommands)
        if (!commands->getCommand(c.name))
            commands->addCommand(c.name, c.fn);
}

void KLN89::init()
{
    registerCommands();
    DCLGPS::init();
}

void KLN89::bind()
{
    KSPropertyNode* alert = avGetNode("/instrumentation/gps/message-alert", true);
    // A node that another owner has tied or aliased is left to it. boundUnit is then not set to
    // this unit, which keeps unbind() from undoing a tie that is not its own.
    if (alert->isTied() || alert->isAlias()) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "/instrumentation/gps/message-alert belongs to another instrument");
    } else {
        boundUnit = this;
        avTie("/instrumentation/gps/message-alert", &getMessageAlert, nullptr, false);
    }
    DCLGPS::bind();
}

void KLN89::unbind()
{
    if (boundUnit == this) {
        avUntie("/instrumentation/gps/message-alert");
        boundUnit = nullptr;
    }
    DCLGPS::unbind();
}

void KLN89::CreateDefaultFlightPlans()
{
    // ids and types run in parallel, one type per waypoint: in plan 3, OAK is a VOR and PORTE an
    // intersection. The plan number is the index into _flightPlans.
    const struct {
        int plan;
        std::vector<std::string> ids;
        std::vector<GPSWpType> types;
    } plans[] = {
        {5, {"KLSN", "VOLTA", "C83"}, {GPS_WP_APT, GPS_WP_INT, GPS_WP_APT}},
        {4, {"KCCR", "KHAF"}, {GPS_WP_APT, GPS_WP_APT}},
        {3, {"KLVK", "OAK", "PORTE", "KHAF"}, {GPS_WP_APT, GPS_WP_VOR, GPS_WP_INT, GPS_WP_APT}},
        {2, {"KDPA", "OBK", "ENW", "KRAC"}, {GPS_WP_APT, GPS_WP_VOR, GPS_WP_VOR, GPS_WP_APT}},
        {1, {"KSFO", "KOAK"}, {GPS_WP_APT, GPS_WP_APT}},
        {0, {"KSFO", "KHAF", "OSI", "KSQL"}, {GPS_WP_APT, GPS_WP_APT, GPS_WP_VOR, GPS_WP_APT}},
    };
    for (const auto& p : plans)
        DCLGPS::CreateFlightPlan(_flightPlans[std::size_t(p.plan)].get(), p.ids, p.types);
}

void KLN89::DtoInitiate(const std::string& id)
{
    // The unit moves to the NAV page's first sub page before the base class acts. EntPressed
    // returns from the direct-to page by _curPage, so setting it here too decides where that
    // lands.
    _dtoReview = false;
    _curPage = 6;
    _activePage = _pages[6].get();
    _activePage->SetSubPage(0);
    DCLGPS::DtoInitiate(id);
}

// ---- The frame ---------------------------------------------------------------------------------

bool KLN89::navMapShown() const { return _curPage == 6 && _activePage == _pages[6].get() && _activePage->_subPage == 3; }

void KLN89::beginFrame()
{
    // The unit also works without a display; the text rows are still reset to full-width blanks.
    if (_display) {
        _display->setForegroundColour(_displayColour[0], _displayColour[1], _displayColour[2], _displayColour[3]);
        _display->clear();
    }
    for (auto& field : _frameText)
        for (std::string& row : field)
            row.assign(kColumns, ' ');
}

// Also called with a dt of 0 by some button methods, which redraws at once without advancing the
// timers here.
void KLN89::update(double dt)
{
    DCLGPS::update(dt);

    _displayColour = {1, 0, 0, 1};
    // The dimmed red follows the minimum brightness: 9 gives 1.0, and 1 gives 1 - 8 * 0.05 = 0.6.
    if (avGetBool("/instrumentation/kln89/photocell-obscured"))
        _displayColour[0] = 1.0f - float(9 - _minDisplayBrightness) * 0.05f;

    // The flag is on for about 0.2 s and off for about 0.8 s, roughly a one-second cycle. The
    // timer restarts at each change, so the steps fall on frame boundaries.
    _blinkTimer += dt;
    if (_blink && _blinkTimer > 0.2) {
        _blink = false;
        _blinkTimer = 0;
    } else if (!_blink && _blinkTimer > 0.8) {
        _blink = true;
        _blinkTimer = 0;
    }

    _mapHeadingUpdateTimer += dt;
    if (_mapHeadingUpdateTimer > 1.0) {
        UpdateMapHeading();
        _mapHeadingUpdateTimer = 0;
    }

    // Comes after the colour is chosen, because it hands the colour to the display before
    // clearing.
    beginFrame();

    // A shown message takes the whole screen: the active page is not updated until it is closed.
    if (_dispMsg) {
        if (_messageStack.empty())
            DrawText("No Message", 0, 5, 2);
        else
            DrawText(_messageStack.front(), 0, 0, 3);
    } else {
        if (!_messageStack.empty())
            DrawMessageAlert();
        if (!navMapShown() && _activePage != _altPage.get() && _activePage != _dirPage.get() &&
            _activePage != _nrstPage.get())
            DrawBar(_curPage);
        _activePage->Update(dt);
    }
    if (_display)
        _display->finish();
}

// ---- Buttons and knobs ------------------------------------------------------------------------

void KLN89::leavePage() { _activePage->LoseFocus(); }

void KLN89::cleanUpExcursion()
{
    // An index of -1 means no excursion is open, so a second call does nothing.
    if (_excursionPage >= 0 && std::size_t(_excursionPage) < _pages.size()) {
        _pages[std::size_t(_excursionPage)]->CleanUp();
        _excursionPage = -1;
    }
}

void KLN89::selectPage(int index)
{
    // Index and pointer change together. The index is not checked, and the old page is not told:
    // callers that need it to lose focus call leavePage() first.
    _curPage = index;
    _activePage = _pages[std::size_t(index)].get();
}

void KLN89::CrsrPressed()
{
    // Closes a shown message even where the cursor itself stays unchanged, as on the nearest page.
    _dispMsg = false;
    if (_activePage == _nrstPage.get())
        return;
    if (navMapShown() && avGetBool("/instrumentation/kln89/scan-pull"))
        return;
    cleanUpExcursion();
    _jumpRestoreCrsr = false;
    // Moving the cursor cancels a pending jump, so the next ENT or CLR acts on this page.
    _entJump = _clrJump = -1;
    _activePage->_entPending = false;
    // Toggled before the page's own handler runs, so the page sees the new state.
    _cursorActive = _cursorActive == 0 ? 1 : 0;
    _activePage->CrsrPressed();
    update(0.0);
}

void KLN89::EntPressed()
{
    // With a jump pending, one press can reach two pages: a page with index 0 to 4 takes ENT
    // first, then the page jumped to becomes active and gets it as well, further down.
    if (_entJump >= 0) {
        if (_curPage < 5)
            _activePage->EntPressed();
        selectPage(_entJump);
        if (_jumpRestoreCrsr)
            _cursorActive = 1;
        _entJump = _clrJump = -1;
    }
    if (_activePage == _dirPage.get()) {
        // The page acts first, and _curPage is read only afterwards, so a page change made by the
        // handler is kept.
        _dirPage->EntPressed();
        _cursorActive = 0;
        _activePage = _pages[std::size_t(_curPage)].get();
    } else {
        _activePage->EntPressed();
    }
}

void KLN89::ClrPressed()
{
    // Unlike ENT, the page being left gets nothing; only the page returned to sees CLR.
    if (_clrJump >= 0) {
        selectPage(_clrJump);
        if (_jumpRestoreCrsr)
            _cursorActive = 1;
        _entJump = _clrJump = -1;
    }
    _activePage->ClrPressed();
}

void KLN89::DtoPressed()
{
    if (_activePage == _dirPage.get())
        return;
    // The active waypoint is the fallback; a non-empty id from the page or the map's scan replaces
    // it.
    std::string id = _activeWaypoint.id;
    // A waypoint page, the flight plan page's entry or the NAV map's scan proposes its own
    // waypoint.
    const bool waypointPage = _curPage <= 5 || (_curPage == 7 && _activePage->_subPage == 0 && _cursorActive == 1);
    if (waypointPage && !_activePage->GetId().empty())
        id = _activePage->GetId();
    // The pointer check is needed for the cast: _curPage can be 6 while the altitude or nearest
    // page is the active one.
    if (_curPage == 6 && _activePage == _pages[6].get()) {
        const std::string scanned = static_cast<KLN89NavPage*>(_activePage)->GetNav4WpId();
        if (!scanned.empty())
            id = scanned;
    }
    _dirPage->SetId(id);
    // Acts on _activePage, so it has to come before the direct-to page takes over.
    leavePage();
    _activePage = _dirPage.get();
    _cursorActive = 1;
}

void KLN89::AltPressed()
{
    // Successive presses open the first sub page, go on to the second, then return to the stored
    // page and cursor state.
    if (_activePage != _altPage.get()) {
        leavePage();
        _lastActivePage = _activePage;
        _altPage->SetSubPage(0);
        _activePage = _altPage.get();
        _lastCursorActive = _cursorActive;
        _cursorActive = 1;
        return;
    }
    _altPage->LoseFocus();
    if (_altPage->_subPage == 0) {
        _altPage->SetSubPage(1);
        _cursorActive = 1;
    } else {
        _activePage = _lastActivePage;
        _cursorActive = _lastCursorActive;
    }
}

void KLN89::NrstPressed()
{
    if (_activePage != _nrstPage.get()) {
        leavePage();
        _lastActivePage = _activePage;
        _activePage = _nrstPage.get();
        _lastCursorActive = _cursorActive;
        _cursorActive = 1;
    } else {
        _activePage = _lastActivePage;
        _cursorActive = _lastCursorActive;
    }
}

void KLN89::MsgPressed()
{
    // Only a message that was on screen is dropped. With two waiting, the presses show the first,
    // drop it, show the second and drop that.
    if (_dispMsg && !_messageStack.empty())
        _messageStack.pop_front();
    _dispMsg = !_dispMsg;
}

void KLN89::OBSPressed()
{
    // The mode flips first, so the test below sees the new state, and a press that switches OBS
    // off ends there.
    ToggleOBSMode();
    if (!_obsMode)
        return;
    if (!avGetBool("/instrumentation/nav/slaved-to-gps"))
        _cursorActive = 1;
    _activePage->OBSPressed();
}

void KLN89::Knob1Left1()
{
    if (_cursorActive) {
        _activePage->Knob1Left1();
    } else {
        leavePage();
        cleanUpExcursion();
        // Wraps around: left from page 0 goes to the last page, index 10, and right from there
        // back to 0.
        selectPage(_curPage == 0 ? int(_pages.size()) - 1 : _curPage - 1);
    }
    update(0.0);
}

void KLN89::Knob1Right1()
{
    if (_cursorActive) {
        _activePage->Knob1Right1();
    } else {
        leavePage();
        cleanUpExcursion();
        selectPage(_curPage + 1 >= int(_pages.size()) ? 0 : _curPage + 1);
    }
    update(0.0);
}

void KLN89::Knob2Left1() { _activePage->Knob2Left1(); }

void KLN89::Knob2Right1() { _activePage->Knob2Right1(); }

// ---- Helpers ----------------------------------------------------------------------------------

char KLN89::IncChar(char c, bool gap, bool wrap)
{
    // The order is A to Z, 0 to 9, then a blank if `gap` allows one, then A again. Without `wrap`,
    // 9 stays 9. Only these characters are expected: another one just moves to the next code.
    if (c == 'Z')
        return '0';
    if (c == '9')
        return wrap ? (gap ? ' ' : 'A') : '9';
    if (c == ' ')
        return 'A';
    return char(c + 1);
}

char KLN89::DecChar(char c, bool gap, bool wrap)
{
    // The mirror of IncChar: 0 goes to Z, and A goes to the blank or to 9, or stays A without
    // `wrap`.
    if (c == '0')
        return 'Z';
    if (c == 'A')
        return wrap ? (gap ? ' ' : '9') : 'A';
    if (c == ' ')
        return '9';
    return char(c - 1);
}

void KLN89::SetBaroUnits(int n, bool wrap)
{
    // Keeps the unit within 1 to 3. With `wrap`, 0 becomes 3 and anything above 3 becomes 1;
    // without it the value stops at the nearer end.
    if (n < 1)
        _baroUnits = wrap ? 3 : 1;
    else if (n > 3)
        _baroUnits = wrap ? 1 : 3;
    else
        _baroUnits = n;
}

void KLN89::IncrementMinDisplayBrightness() { _minDisplayBrightness = std::min(_minDisplayBrightness + 1, 9); }

void KLN89::DecrementMinDisplayBrightness() { _minDisplayBrightness = std::max(_minDisplayBrightness - 1, 1); }

void KLN89::UpdateMapHeading()
{
    // Orientation 0 holds the map at 0, 1 follows _dtkTrue and 2 follows _track; another value
    // leaves the last heading in place.
    switch (_mapOrientation) {
    case 0: _mapHeading = 0; break;
    case 1: _mapHeading = _dtkTrue; break;
    case 2: _mapHeading = _track; break;
    default: break;
    }
}
