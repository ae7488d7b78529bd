#include "src/Instrumentation/KLN89/kln89_page_apt.hpp"

#include "src/Instrumentation/KLN89/kln89.hpp"
#include "src/Navaids/navrecord.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kFtPerM = 3.2808398950131235;
constexpr int kFplPage = 7;

// The values go through C varargs, so each must match its conversion exactly. Text beyond 63
// characters is cut.
std::string format(const char* fmt, auto... values)
{
    char text[64];
    std::snprintf(text, sizeof text, fmt, values...);
    return text;
}

// A station type without a case gets an empty label, but its frequency is still listed.
const char* freqLabel(AVPositioned::Type type)
{
    switch (int(type)) {
    case 23: return "GRND*";
    case 24: return "TWR *";
    case 25: return "ATIS*";
    case 27: return "APR *";
    default: return "";
    }
}

const char* surfaceText(int code)
{
    switch (code) {
    case 1:
    case 2:
    case 6:
    case 7: return "HRD";
    case 3:
    case 8: return "TRF";
    case 4:
    case 9: return "DRT";
    case 5: return "GRV";
    case 12: return "CLY";
    default: return "MAT";
    }
}

} // namespace

KLN89AptPage::KLN89AptPage(KLN89* parent) : KLN89Page(parent)
{
    _name = "APT";
    _nSubPages = 8;
    _id = _aptIdent;
}

KLN89AptPage::~KLN89AptPage() = default;

bool KLN89AptPage::cursorOn() const { return _kln89->_cursorActive == 1; }

bool KLN89AptPage::dialogOpen() const
{
    return _subPage == 7 && (_choosingTransition || _reviewingApproach || _confirmingReplace);
}

int KLN89AptPage::approachWaypointCount() const { return int(_kln89->_approachFP->waypoints.size()); }

// Gives null when nothing valid is chosen, and callers have to allow for that. The pointer is
// borrowed from the unit's _approachesByAirport, which must outlive its use here.
const AVIAP* KLN89AptPage::selected() const
{
    return _selApproach >= 0 && _selApproach < approachCount() ? _approaches[std::size_t(_selApproach)] : nullptr;
}

// The clamp keeps a negative or very large frequency from wrapping round in 16 bits.
std::uint16_t KLN89AptPage::entryFrequency(int freqKhz)
{
    // 118700 kHz is 11870, which the page shows as 118.70.
    return std::uint16_t(std::clamp(freqKhz / 10, 0, 65535));
}

// ---- The airport's data -----------------------------------------------------------------------

void KLN89AptPage::SetId(const std::string& id)
{
    // ACT calls this on every update, so the lists are reloaded only when the identifier is new or
    // the last change has not settled yet.
    if (id != _aptIdent || id != _lastAptIdent) {
        try {
            UpdateAirport(id);
        } catch (const ks_exception& e) {
            KS_LOG(KS_INSTRUMENTS, KS_DEBUG, e.getFormattedMessage());
        }
    }
    // The old identifier goes into _lastAptIdent so that the next Update sees a difference and
    // fetches _airport. Going from A to B leaves last and saved at A and current at B; Update then
    // brings last to B. _savedAptIdent is what EntPressed returns to.
    _lastAptIdent = _savedAptIdent = _aptIdent;
    _aptIdent = id;
}

// Refills the lists for an exact identifier. An empty or unknown one throws after the frequencies
// are cleared but before runways and approaches are touched; SetId and Update catch this and log
// it.
void KLN89AptPage::UpdateAirport(const std::string& id)
{
    _freqs.clear();
    KSSharedPtr<AVAirport> apt = id.empty() ? KSSharedPtr<AVAirport>() : AVAirport::findByIdent(id);
    if (!apt)
        throw ks_exception("UpdateAirport: unknown airport id " + id);
    for (const KSSharedPtr<CommStation>& station : apt->commStations())
        _freqs.push_back({freqLabel(station->type()), entryFrequency(station->freqKHz())});
    // Three frequencies fit on a screen, so seven need three screens.
    _freqScreenCount = int(std::ceil(float(_freqs.size()) / 3.0f));

    _runways.clear();
    for (unsigned int i = 0; i < apt->numRunways(); ++i) {
        AVRunwayRef runway = apt->getRunwayByIndex(i);
        // Only the front place is ordered: it holds the longest runway, which the fuel line on
        // subpage 2 reads. Lengths 900, 1500 and 1200 end up as 1500, 900, 1200.
        if (i != 0 && !_runways.empty() && runway->length() > _runways.front()->length())
            _runways.insert(_runways.begin(), runway);
        else
            _runways.push_back(runway);
    }
    _rwyScreenCount = int(_runways.size() + 1) / 2;
    // An empty list still counts as one screen, so that the last screen's index, count minus 1, is
    // 0 and not -1.
    _freqScreenCount = std::max(_freqScreenCount, 1);
    _rwyScreenCount = std::max(_rwyScreenCount, 1);

    _approaches.clear();
    auto it = _kln89->_approachesByAirport.find(id);
    if (it != _kln89->_approachesByAirport.end())
        for (const auto& approach : it->second)
            _approaches.push_back(approach.get());
    // The new airport may have more or fewer approaches than the last, so the cursor's limit
    // follows while the list is showing.
    if (_subPage == 7 && !dialogOpen())
        _maxULinePos = approachCount() + 4;
}

// ---- Buttons ------------------------------------------------------------------------------------

void KLN89AptPage::showApproachList()
{
    _maxULinePos = approachCount() + 4;
    _uLinePos = _approaches.empty() ? 1 : 5;
}

// With the cursor on, this sets the start line and limit for the current subpage. With it off, it
// closes whichever approach dialog was open, so the subpage returns to the list.
void KLN89AptPage::CrsrPressed()
{
    if (cursorOn()) {
        _uLinePos = _kln89->_obsMode ? 0 : 1;
        if (_subPage == 0) {
            _maxULinePos = 32;
        } else if (_subPage < 7) {
            // Four identifier characters plus one more stop, which on subpage 1 is the direction
            // and distance field that CLR switches.
            _maxULinePos = 5;
        } else if (_choosingTransition) {
            _maxULinePos = transitionCount();
            _uLinePos = 1;
        } else if (_reviewingApproach || _confirmingReplace) {
            _uLinePos = _maxULinePos = 1;
        } else {
            showApproachList();
        }
    } else if (_subPage == 7) {
        _choosingTransition = _reviewingApproach = _confirmingReplace = false;
    }
}

// Goes back one step in the approach dialog: from transitions to the list, from review to
// transitions or the list, and from the replace question to the review.
void KLN89AptPage::ClrPressed()
{
    if (_subPage == 1 && cursorOn() && _uLinePos == 5) {
        _to = !_to;
    } else if (_subPage == 7 && _choosingTransition) {
        _choosingTransition = false;
        showApproachList();
    } else if (_subPage == 7 && _reviewingApproach) {
        _reviewingApproach = false;
        // With fewer than two transitions the choice was never offered, so CLR skips it on the way
        // back too.
        if (transitionCount() >= 2) {
            _choosingTransition = true;
            _uLinePos = _selTransition + 1;
            _maxULinePos = transitionCount();
        } else {
            showApproachList();
        }
    } else if (_subPage == 7 && _confirmingReplace) {
        _confirmingReplace = false;
        // No rebuild is needed, because _approachFP still holds the approach that was under
        // review.
        openReview();
    }
}

void KLN89AptPage::EntPressed()
{
    KLN89& u = *_kln89;
    // A pending ENT comes before any cursor use: it either starts the direct-to or puts back the
    // airport shown before.
    if (_entPending) {
        _entPending = false;
        if (u._dtoReview) {
            u.DtoInitiate(_aptIdent);
        } else {
            // Recording the identifier now on display as the last one makes the restored one
            // differ from it, and that difference is what makes Update reload the lists.
            _lastAptIdent = _aptIdent;
            _aptIdent = _savedAptIdent;
        }
        return;
    }
    if (_subPage != 7 || !cursorOn() || _uLinePos <= 0)
        return;
    const int p = _uLinePos;
    if (_confirmingReplace) {
        return; // approval of a replacement goes no further; CLR returns to the review
    } else if (_reviewingApproach) {
        // Only the last line, "ADD TO FPL 0?", accepts; ENT on a waypoint line does nothing.
        if (p != _maxULinePos)
            return;
        _reviewingApproach = false;
        if (u._approachLoaded) {
            _confirmingReplace = true;
            _uLinePos = _maxULinePos = 1;
        } else {
            loadApproach();
        }
    } else if (_choosingTransition) {
        const int t = p == 3 ? transitionCount() - 1 : p + _transitionTop - 1;
        if (t < 0 || t >= transitionCount())
            return;
        _selTransition = t;
        buildApproach(t);
        _choosingTransition = false;
        openReview();
    } else if (p >= 5 && p - 5 < approachCount()) {
        chooseApproach(p - 5);
    }
}

void KLN89AptPage::chooseApproach(int index)
{
    _selApproach = index;
    _transitions.clear();
    _approachWaypoints.clear();
    // Only an AVNPIAP carries fixes. For another kind, or for no selection, both lists stay empty,
    // the built plan is empty and loadApproach refuses it.
    if (const auto* np = dynamic_cast<const AVNPIAP*>(selected())) {
        _transitions = np->_IAF;
        _approachWaypoints = np->_IAP;
    }
    _selTransition = 0;
    // A single transition is taken without asking.
    if (transitionCount() >= 2) {
        _choosingTransition = true;
        _uLinePos = 1;
        _maxULinePos = transitionCount();
    } else {
        buildApproach(0);
        openReview();
    }
}

void KLN89AptPage::buildApproach(int transition)
{
    std::vector<GPSWaypoint>& built = _kln89->_approachFP->waypoints;
    // The list belongs to the unit, so whatever approach it held before is lost here, even if the
    // review is later abandoned.
    built.clear();
    // From the transition's initial approach fix; an approach without transitions starts at
    // its own first fix.
    if (transition >= 0 && transition < transitionCount() && !_transitions[std::size_t(transition)].empty())
        built.push_back(_transitions[std::size_t(transition)].front());
    else if (!_approachWaypoints.empty())
        built.push_back(_approachWaypoints.front());
    if (built.empty())
        return;
    // Waypoints with the first fix's identifier are left out, so a transition starting at the
    // approach's own first fix does not list it twice. From X with approach A, B, C the result is
    // X, A, B, C; from A it is A, B, C.
    for (const GPSWaypoint& wp : _approachWaypoints)
        if (wp.id != built.front().id)
            built.push_back(wp);
}

void KLN89AptPage::openReview()
{
    _reviewingApproach = true;
    _uLinePos = _maxULinePos = approachWaypointCount() + 1;
    _reviewTop = 0;
}

// Copies the reviewed approach into the active plan and switches the unit to the flight plan page.
// Without a selection, an active plan or any waypoints it changes nothing.
void KLN89AptPage::loadApproach()
{
    KLN89& u = *_kln89;
    const AVIAP* approach = selected();
    if (!approach || !u._activeFP || u._approachFP->waypoints.empty())
        return;
    std::vector<GPSWaypoint>& plan = u._activeFP->waypoints;
    // The fixes go in front of the airport: a plan of P, Q with fixes F, G for airport Q becomes
    // P, F, G, Q. If the airport is not in the plan, find_if gives the end and they are appended.
    auto at = std::find_if(plan.begin(), plan.end(), [&](const GPSWaypoint& wp) { return wp.id == _aptIdent; });
    plan.insert(at, u._approachFP->waypoints.begin(), u._approachFP->waypoints.end());
    u._approachID = _aptIdent;
    u._approachAbbrev = approach->_ident;
    u._approachRwyStr = approach->_rwyStr;
    u._approachLoaded = true;
    // This has to follow the insertion, which shifts the positions of the waypoints behind it.
    u.OrientateToActiveFlightPlan();
    u._cursorActive = 0;
    // The page number and the page pointer are set together so that they name the same page.
    u._curPage = kFplPage;
    u._activePage = u._pages[kFplPage].get();
}

// ---- Knobs --------------------------------------------------------------------------------------

void KLN89AptPage::Knob1Left1()
{
    if (!(cursorOn() && _subPage == 7 && _reviewingApproach)) {
        KLN89Page::Knob1Left1();
        return;
    }
    const int m = _maxULinePos, n = approachWaypointCount();
    int& p = _uLinePos;
    if (p == m) {
        p = m - 1;
        if (n > 1)
            _reviewTop = n - 2;
    } else if (p == m - 1) {
        p = m - 2;
    } else if (p > 0) {
        --p;
        if (_reviewTop > 0)
            --_reviewTop;
    }
}

void KLN89AptPage::Knob1Right1()
{
    if (!(cursorOn() && _subPage == 7 && _reviewingApproach)) {
        KLN89Page::Knob1Right1();
        return;
    }
    const int m = _maxULinePos, n = approachWaypointCount();
    int& p = _uLinePos;
    if (p == m) {
        return;
    } else if (p == m - 1) {
        p = m;
        _reviewTop = 0;
    } else if (p > 0) {
        ++p;
        if (_reviewTop < n - 2)
            ++_reviewTop;
    } else {
        p = 1;
        _reviewTop = 0;
    }
}

void KLN89AptPage::Knob2Left1() { knob2(-1); }

void KLN89AptPage::Knob2Right1() { knob2(1); }

void KLN89AptPage::knob2(int step)
{
    KLN89& u = *_kln89;
    const int p = _uLinePos;
    if (cursorOn() && p >= 1 && p <= 4 && !dialogOpen()) {
        if (int(_aptIdent.size()) > p)
            _aptIdent.resize(std::size_t(p));
        if (int(_aptIdent.size()) == p - 1) {
            _aptIdent.push_back(step < 0 ? '9' : 'A');
        } else if (int(_aptIdent.size()) == p) {
            char& c = _aptIdent[std::size_t(p - 1)];
            c = step < 0 ? KLN89::DecChar(c, p != 1) : KLN89::IncChar(c, p != 1);
        }
        // More than one place past the end of a short identifier nothing changes.
        return;
    }
    // On an approach line, in a dialog or on the direction field this knob has no use, and it must
    // not turn the subpage away under the cursor.
    if (cursorOn() && p > 0)
        return;
    if (cursorOn() && u._obsMode) {
        step < 0 ? KLN89Page::Knob2Left1() : KLN89Page::Knob2Right1();
        return;
    }
    knob2Subpage(step);
}

// Turns subpages, but runs through the screens of the runway and frequency subpages before leaving
// them. With two runway screens and one of frequencies, turning right from subpage 2 gives 3 first
// screen, 3 second screen, 4, then 5. Turning back from 5 enters each at its last screen.
void KLN89AptPage::knob2Subpage(int step)
{
    auto base = [&] { step < 0 ? KLN89Page::Knob2Left1() : KLN89Page::Knob2Right1(); };
    auto toApproaches = [&] {
        _subPage = 7;
        // The list scrolls by _uLinePos even with the cursor off, so the line is put on the first
        // approach.
        _uLinePos = _approaches.empty() ? 1 : 5;
    };
    switch (_subPage) {
    case 0: step < 0 ? toApproaches() : base(); break;
    case 2:
        if (step < 0) {
            base();
        } else {
            _subPage = 3;
            _rwyScreen = 0;
        }
        break;
    case 3:
        if (step < 0) {
            if (_rwyScreen > 0)
                --_rwyScreen;
            else
                base();
        } else if (_rwyScreen < _rwyScreenCount - 1) {
            ++_rwyScreen;
        } else {
            _subPage = 4;
            _freqScreen = 0;
        }
        break;
    case 4:
        if (step < 0) {
            if (_freqScreen > 0) {
                --_freqScreen;
            } else {
                _subPage = 3;
                _rwyScreen = _rwyScreenCount - 1;
            }
        } else if (_freqScreen < _freqScreenCount - 1) {
            ++_freqScreen;
        } else {
            _subPage = 5;
        }
        break;
    case 5:
        if (step < 0) {
            _subPage = 4;
            _freqScreen = _freqScreenCount - 1;
        } else {
            base();
        }
        break;
    case 6: step < 0 ? base() : toApproaches(); break;
    default: base(); break;
    }
}

// ---- Drawing ------------------------------------------------------------------------------------

void KLN89AptPage::Update(double dt)
{
    KLN89& u = *_kln89;
    // The lookup repeats on each update while no airport is found, and otherwise runs only after a
    // change of identifier.
    if (_aptIdent != _lastAptIdent || !_airport) {
        bool multiple = false;
        _airport = u.FindFirstAptById(_aptIdent, multiple, _aptIdent.size() == 4);
    }
    if (_airport) {
        if (_aptIdent != _lastAptIdent) {
            try {
                UpdateAirport(_airport->ident());
            } catch (const ks_exception& e) {
                KS_LOG(KS_INSTRUMENTS, KS_DEBUG, e.getFormattedMessage());
            }
            _lastAptIdent = _aptIdent;
            _freqScreen = _rwyScreen = 0;
        }
        // Completes a partial entry with the identifier of the airport found. _lastAptIdent still
        // holds the partial text, so the next update looks up once more with the full identifier
        // and then settles.
        _aptIdent = _airport->ident();
        if (_aptIdent == u._activeWaypoint.id && !(u._waypointAlert && u._blink))
            u.DrawSpecialChar(4, 2, 0, 3);
        if (!cursorOn() && !dialogOpen())
            drawIdent();
        drawSubpage();
    } else if (!cursorOn()) {
        // An entry that matches no airport is still shown as typed; with the cursor on, drawEntry
        // does this instead.
        u.DrawText(_aptIdent, 2, 1, 3);
    }
    if (cursorOn() && !dialogOpen())
        drawEntry();
    // The base Update compares _id with the active waypoint, so it must be current by then.
    _id = _aptIdent;
    KLN89Page::Update(dt);
}

void KLN89AptPage::drawIdent()
{
    KLN89& u = *_kln89;
    const bool act = u._activePage && u._activePage->_name == "ACT";
    if (_entPending) {
        if (!u._blink) {
            u.DrawText(_aptIdent, 2, 1, 3, false, 99);
            u.DrawEnt();
        }
    } else if (act) {
        u.DrawText(_aptIdent, 2, 4, 3);
        std::string number = format("%i", u.GetActiveWaypointIndex() + 1);
        if (number.size() > 2)
            number.resize(2);
        // Right-aligned to end in column 2: "7" starts there and "12" starts in column 1.
        u.DrawText(number, 2, 2 - int(number.size()) + 1, 3);
    } else {
        u.DrawText(_aptIdent, 2, 1, 3);
    }
}

void KLN89AptPage::drawEntry()
{
    KLN89& u = *_kln89;
    if (_uLinePos >= 1 && _uLinePos <= 4)
        u.Underline(2, _uLinePos, 3, 1);
    for (int i = 0; i < int(_aptIdent.size()); ++i)
        if (!(i + 1 == _uLinePos && u._blink))
            u.DrawChar(_aptIdent[std::size_t(i)], 2, i + 1, 3);
}

void KLN89AptPage::drawSubpage()
{
    KLN89& u = *_kln89;
    switch (_subPage) {
    case 0: drawName(); break;
    case 1: {
        const KSGeod pos = _airport->geod();
        u.DrawLatitude(pos.getLatitudeDeg(), 2, 3, 2);
        u.DrawLongitude(pos.getLongitudeDeg(), 2, 3, 1);
        // Positions are kept in degrees, but this field takes radians.
        u.DrawDirDistField(pos.getLatitudeDeg() * kGpsDegToRad, pos.getLongitudeDeg() * kGpsDegToRad, 2, 0, 0, _to,
                           cursorOn() && _uLinePos == 5);
        break;
    }
    case 2: drawTimeZone(); break;
    case 3: drawRunways(); break;
    case 4: drawFrequencies(); break;
    case 5: u.DrawText("[Remarks]", 2, 2, 2); break;
    case 6:
        u.DrawText("No SID/STAR", 2, 3, 2);
        u.DrawText("In Data Base", 2, 2, 1);
        u.DrawText("For This Airport", 2, 0, 0);
        break;
    default: drawApproaches(); break;
    }
}

void KLN89AptPage::drawName()
{
    KLN89& u = *_kln89;
    u.DrawText(_airport->name().substr(0, 16), 2, 0, 2);
    double elevation = _airport->geod().getElevationM() * kFtPerM;
    if (u._altUnits == 1)
        elevation *= 0.3048;
    // Clamped before the cast, because converting a double beyond the range of int is undefined.
    const std::string text = format("%i", int(std::clamp(elevation, -99999.0, 99999.0)));
    u.DrawText(text, 2, 13 - int(text.size()) + 1, 3);
    u.DrawText(u._altUnits == 1 ? "m" : "ft", 2, 14, 3);
    // Town and state are looked up separately, and a missing entry leaves its row blank.
    auto town = u._airportTowns.find(_aptIdent);
    if (town != u._airportTowns.end())
        u.DrawText(town->second, 2, 0, 1);
    auto state = u._airportStates.find(_aptIdent);
    if (state != u._airportStates.end())
        u.DrawText(state->second, 2, 0, 0);
}

void KLN89AptPage::drawTimeZone()
{
    KLN89& u = *_kln89;
    u.DrawText("UTC", 2, 0, 2);
    // Nautical time: 15 degree bands centred on the meridians of whole hours.
    const double lon = _airport->geod().getLongitudeDeg();
    // The cast comes before the division, so both steps drop fractions. Longitude -122.3 gives 129
    // / 15 = 8 and shows "UTC-08(-07DT)"; 7.4 gives 14 / 15 = 0 and shows plain "UTC".
    const int h = int(std::fabs(lon) + 7.5) / 15;
    if (h != 0) {
        const char sign = lon >= 0.0 ? '+' : '-';
        u.DrawChar(sign, 2, 3, 2);
        u.DrawText(format("%02i", h), 2, 4, 2);
        u.DrawText("(   DT)", 2, 6, 2);
        u.DrawChar(sign, 2, 7, 2);
        // Daylight time is one hour further east, so the number grows with a plus sign and shrinks
        // with a minus sign.
        u.DrawText(format("%02i", sign == '+' ? h + 1 : h - 1), 2, 8, 2);
    }
    // The fuel line reads the first runway; an airport without runways has none.
    if (!_runways.empty() && _runways.front()->surfaceCode() <= 2)
        u.DrawText(_runways.front()->length() * kFtPerM >= 4000.0 ? "JET 100L" : "100L", 2, 0, 1);
    u.DrawText(_approaches.empty() ? "NO APR" : "NP APR", 2, 0, 0);
}

void KLN89AptPage::drawRunways()
{
    KLN89& u = *_kln89;
    // Marks that there are more screens. With the cursor off, column 3 lies free between the page
    // name and number that the base Update draws.
    if (_rwyScreenCount > 1)
        u.DrawChar('+', 1, 3, 0);
    for (int k = 0; k < 2; ++k) {
        const int i = 2 * _rwyScreen + k;
        if (i < 0 || i >= int(_runways.size()))
            break;
        const AVRunway& rwy = *_runways[std::size_t(i)];
        // Each runway takes two rows, the first starting at row 3 and the second at row 1.
        const int top = 3 - 2 * k;
        u.DrawText(rwy.ident(), 2, 9, top);
        u.DrawChar('/', 2, 12, top);
        // A runway with no reciprocal shows its own identifier and the slash alone.
        if (KSSharedPtr<AVRunway> other = rwy.reciprocalRunway())
            u.DrawText(other->ident(), 2, 13, top);
        double length = float(rwy.length() * kFtPerM);
        if (u._altUnits == 1)
            length *= 0.3048;
        // Five digits just fill columns 0 to 4, so the upper limit keeps the start column from
        // going negative.
        const std::string text = format("%i", int(std::clamp(length, 0.0, 99999.0) + 0.5));
        u.DrawText(text, 2, 4 - int(text.size()) + 1, top - 1);
        u.DrawText(u._altUnits == 1 ? "m" : "ft", 2, 5, top - 1);
        u.DrawText(surfaceText(rwy.surfaceCode()), 2, 9, top - 1);
    }
}

void KLN89AptPage::drawFrequencies()
{
    KLN89& u = *_kln89;
    if (_freqScreenCount > 1)
        u.DrawChar('+', 1, 3, 0);
    for (int k = 0; k < 3; ++k) {
        // Screen 1 starts at index 3, and the last screen may fill fewer than three rows.
        const int i = 3 * _freqScreen + k;
        if (i < 0 || i >= int(_freqs.size()))
            break;
        u.DrawText(_freqs[std::size_t(i)].label, 2, 0, 2 - k);
        u.DrawFreq(_freqs[std::size_t(i)].freq, 2, 7, 2 - k);
    }
}

void KLN89AptPage::drawApproaches()
{
    if (_confirmingReplace)
        drawReplace();
    else if (_reviewingApproach)
        drawReview();
    else if (_choosingTransition)
        drawTransitions();
    else
        drawApproachList();
}

void KLN89AptPage::drawHeader()
{
    KLN89& u = *_kln89;
    if (const AVIAP* a = selected()) {
        u.DrawText(a->_ident, 2, 1, 3);
        u.DrawText(a->_rwyStr, 2, 7, 3);
        u.DrawText(a->_aptIdent, 2, 12, 3);
    }
}

void KLN89AptPage::drawApproachList()
{
    KLN89& u = *_kln89;
    u.DrawText("IAP", 2, 11, 3);
    if (_approaches.empty()) {
        u.DrawText("No Approach", 2, 3, 2);
        u.DrawText("In Data Base", 2, 2, 1);
        u.DrawText("For This Airport", 2, 0, 0);
        return;
    }
    const int p = _uLinePos;
    const int k = p < 8 ? 0 : p - 7;
    const bool chosen = cursorOn() && p > 4;
    for (int r = 0; r < 3; ++r) {
        const int i = k + r;
        if (i >= approachCount())
            break;
        const int y = 2 - r;
        const std::string number = format("%i", i + 1);
        u.DrawText(number, 2, 1 - int(number.size()) + 1, y);
        const bool here = chosen && i == p - 5;
        if (!(here && u._blink)) {
            u.DrawText(_approaches[std::size_t(i)]->_ident, 2, 3, y);
            u.DrawText(_approaches[std::size_t(i)]->_rwyStr, 2, 9, y);
        }
        if (here && !u._blink) {
            u.DrawEnt();
            u.Underline(2, 3, y, 9);
        }
    }
}

void KLN89AptPage::drawTransitions()
{
    KLN89& u = *_kln89;
    drawHeader();
    u.DrawText("IAF", 2, 2, 2);
    const int p = _uLinePos;
    const int n = transitionCount();
    // Two rows follow _transitionTop and the third shows the last transition: with five, indices
    // 0, 1 and 4.
    const int rows[3] = {_transitionTop, _transitionTop + 1, n - 1};
    for (int r = 0; r < 3; ++r) {
        const int t = rows[r];
        if (t < 0 || t >= n)
            break;
        const int y = 2 - r, line = r + 1;
        if (!(p == line && u._blink)) {
            u.DrawText(format("%i", t + 1), 2, 6, y);
            if (!_transitions[std::size_t(t)].empty())
                u.DrawText(_transitions[std::size_t(t)].front().id, 2, 8, y);
        }
        if (p == line && !u._blink)
            u.Underline(2, 8, y, 5);
        // With two transitions the rows are 0, 1, 1, and stopping here keeps the last from being
        // drawn twice.
        if (t == n - 1)
            break;
    }
    if (p != 0 && !u._blink)
        u.DrawEnt();
}

void KLN89AptPage::drawReview()
{
    KLN89& u = *_kln89;
    drawHeader();
    const std::vector<GPSWaypoint>& wps = u._approachFP->waypoints;
    const int n = int(wps.size()), p = _uLinePos, m = _maxULinePos;
    const std::string top = format("%i", _reviewTop + 1), count = format("%i", n);
    u.DrawText(top, 2, 1 - int(top.size()) + 1, 2);
    u.DrawText(count, 2, 1 - int(count.size()) + 1, 1);
    const bool topHere = p == _reviewTop + 1, lastHere = p == m - 1;
    if (_reviewTop >= 0 && _reviewTop < n && !(topHere && u._blink)) {
        u.DrawText(wps[std::size_t(_reviewTop)].id, 2, 4, 2);
        if (topHere)
            u.Underline(2, 4, 2, 6);
    }
    if (n > 0 && !(lastHere && u._blink)) {
        u.DrawText(wps.back().id, 2, 4, 1);
        if (lastHere)
            u.Underline(2, 4, 1, 6);
    }
    if (!(p > n && u._blink))
        u.DrawText("ADD TO FPL 0?", 2, 2, 0);
    if (p > n && !u._blink) {
        u.Underline(2, 2, 0, 13);
        u.DrawEnt();
    }
}

// Reached only when EntPressed found an approach already loaded; the newly built one waits in
// _approachFP meanwhile.
void KLN89AptPage::drawReplace()
{
    KLN89& u = *_kln89;
    drawHeader();
    u.DrawText("Replace Existing", 2, 0, 2);
    u.DrawText("Approach", 2, 4, 1);
    if (_uLinePos != 0 && !u._blink) {
        u.DrawText("APPROVE?", 2, 4, 0);
        u.Underline(2, 4, 0, 8);
        u.DrawEnt();
    }
}
