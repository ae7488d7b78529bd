/*
 * Sets up the GPS unit and answers its database questions. The constructor finds the receiver's
 * property nodes and takes a starting position, init builds the flight plans and loads the
 * approach table, and bind publishes the unit's state as read-only properties. Lookups by ident
 * are ranked from the present position in _lat and _lon, so that position has to be set before
 * plans or approaches are resolved. A search that throws is turned into a null result, which
 * callers have to test for.
 */
#include "src/Instrumentation/dclgps/dclgps.hpp"

#include "src/Airports/runways.hpp"
#include "src/Cockpit/panel/raster_area.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/magvar.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/debug/exception.hpp"
#include "keelson/timing/sim_time.hpp"

#include <cstdio>
#include <set>

namespace {

/// The unit's fixes resolved through its own lookups at the present position.
class CacheFixes : public AVApproachFixResolver
{
public:
    // Keeps a reference and no copy, so the unit must outlive this object. LoadApproachData makes
    // it as a local for the length of one read.
    explicit CacheFixes(const DCLGPS& unit) : _unit(unit) {}

    std::unique_ptr<GPSWaypoint> findFix(const std::string& ident) override { return _unit.FindFirstById(ident); }

    // Tells an unknown airport from a known airport without that runway, since the reader treats
    // the two differently. Only the latitude and longitude of start are written, and only on
    // success; its ident and types stay as the caller set them.
    Runway findRunwayStart(const std::string& airport, const std::string& runway, GPSWaypoint& start) override
    {
        KSSharedPtr<AVAirport> apt = AVAirport::findByIdent(airport);
        if (!apt)
            return Runway::NoAirport;
        try {
            // The position is fetched whole before start is touched, so an exception here leaves
            // start unchanged.
            const KSGeod pos = apt->getRunwayByIdent(runway)->beginPosition();
            start.lat = float(pos.getLatitudeRad());
            start.lon = float(pos.getLongitudeRad());
            return Runway::Found;
        } catch (const ks_exception&) {
            return Runway::NoRunway;
        }
    }

private:
    const DCLGPS& _unit;
};

} // namespace

DCLGPS::DCLGPS(std::shared_ptr<RasterArea2D> display) : _display(std::move(display)), _approachFP(std::make_unique<GPSFlightPlan>())
{
    // These nodes are requested with the create flag because update reads through the pointers on
    // each frame without testing them.
    _lonNode = avGetNode("/instrumentation/gps/indicated-longitude-deg", true);
    _latNode = avGetNode("/instrumentation/gps/indicated-latitude-deg", true);
    _altNode = avGetNode("/instrumentation/gps/indicated-altitude-ft", true);
    _gsNode = avGetNode("/instrumentation/gps/indicated-ground-speed-kt", true);
    _trackNode = avGetNode("/instrumentation/gps/indicated-track-true-deg", true);
    _magTrackNode = avGetNode("/instrumentation/gps/indicated-track-magnetic-deg", true);
    // The simulation's own position stands in until the first update reads the receiver. init
    // resolves the approach fixes before that, and its nearest-match searches would otherwise be
    // centred on 0, 0.
    _lat = avGetDouble("/position/latitude-deg") * kGpsDegToRad;
    _lon = avGetDouble("/position/longitude-deg") * kGpsDegToRad;
    _alt = avGetDouble("/position/altitude-ft");
    // The last position starts equal to the present one, so the jump test in the first update
    // measures from here and not from 0, 0.
    _gpsLat = _lastLat = _lat;
    _gpsLon = _lastLon = _lon;
}

// The destructor is pure virtual in the class but still needs this body, because the destructor of
// each derived unit calls it.
DCLGPS::~DCLGPS() = default;

// The default plans come from a virtual hook. It is called here and not in the constructor, where
// the call would not reach a derived unit's override.
void DCLGPS::init()
{
    CreateDefaultFlightPlans();
    LoadApproachData();
}

template <typename T>
void DCLGPS::tieReadOnly(KSPropertyNode* node, T (DCLGPS::*getter)() const)
{
    // Ownership is tested before tying, so a node that another instrument has tied or aliased
    // keeps its source.
    if (node->isTied() || node->isAlias()) {
        // Another instrument owns the node; the unit's value stays its own.
        static std::set<std::string> reported;
        // insert reports true only for a path not yet in the set, which limits the message to one
        // per path. The set is static within a template, so each value type T has its own.
        if (reported.insert(node->getPath(true)).second)
            KS_LOG(KS_INSTRUMENTS, KS_INFO, node->getPath(true) << " belongs to another instrument; the GPS unit leaves it alone");
        return;
    }
    // The null setter is what makes the property read-only.
    _tiedProperties.Tie(node, KSRawValueMethods<DCLGPS, T>(*this, getter, nullptr), false);
}

void DCLGPS::bind()
{
    KSPropertyNode* gps = avGetNode("/instrumentation/gps", true);
    _tiedProperties.setRoot(gps);
    tieReadOnly(gps->getNode("waypoint-alert", true), &DCLGPS::getWaypointAlert);
    tieReadOnly(gps->getNode("leg-mode", true), &DCLGPS::getLegMode);
    tieReadOnly(gps->getNode("obs-mode", true), &DCLGPS::getObsMode);
    tieReadOnly(gps->getNode("approach-arm", true), &DCLGPS::getApproachArm);
    tieReadOnly(gps->getNode("approach-active", true), &DCLGPS::getApproachActive);
    KSPropertyNode* own = avGetNode("/instrumentation/kln89", true);
    // The deflection is computed from the current leg and scale when the node is read; no stored
    // copy has to be kept up to date.
    tieReadOnly(own->getNode("cdi-deflection", true), &DCLGPS::CalcCDIDeflection);
    tieReadOnly(own->getNode("to-flag", true), &DCLGPS::getToFlag);
}

void DCLGPS::unbind() { _tiedProperties.Untie(); }

void DCLGPS::draw(osg::State& state)
{
    if (_display)
        _display->draw(state);
}

// ---- Flight plans ---------------------------------------------------------------------------

void DCLGPS::CreateFlightPlan(GPSFlightPlan* plan, std::vector<std::string> ids, std::vector<GPSWpType> types)
{
    if (!plan)
        return;
    // The plan is emptied before the sizes are compared, so a mismatch leaves an empty plan and
    // not the old one.
    plan->waypoints.clear();
    if (ids.size() != types.size()) {
        std::fputs("ID and Waypoint types list size mismatch in GPS::CreateFlightPlan - no flightplan created!\n", stdout);
        return;
    }
    // Entries of other types and idents that are not found are skipped. The plan can end up
    // shorter than the list: three ids with the second unknown give two waypoints, so positions in
    // ids and in the plan need not agree.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        bool multiple = false;
        KSSharedPtr<AVPositioned> found;
        switch (types[i]) {
        case GPS_WP_APT: found = FindFirstAptById(ids[i], multiple, true); break;
        case GPS_WP_VOR: found = FindFirstVorById(ids[i], multiple, true); break;
        case GPS_WP_NDB: found = FindFirstNDBById(ids[i], multiple, true); break;
        default: continue;
        }
        if (!found)
            continue;
        std::unique_ptr<GPSWaypoint> wp = GPSWaypoint::FromPositioned(found.get());
        // The record takes the caller's ident and type over whatever the database object supplied,
        // and starts with no approach role.
        wp->id = ids[i];
        wp->type = types[i];
        wp->appType = GPS_APP_NONE;
        plan->waypoints.push_back(*wp);
    }
}

void DCLGPS::ClearFlightPlan(int n)
{
    // A negative n is refused before the cast to an unsigned index. The plan is emptied in place
    // and not replaced, so an _activeFP that points to it stays valid.
    if (n >= 0 && std::size_t(n) < _flightPlans.size() && _flightPlans[n])
        _flightPlans[n]->waypoints.clear();
}

// ---- Lookups --------------------------------------------------------------------------------

KSGeod DCLGPS::presentPosition() const { return KSGeod::fromRadM(_lon, _lat, 0.0); }

namespace {
/// Searches throw for a position off the earth (a receiver gone wild); the unit then finds nothing.
template <typename Search>
auto guarded(Search search) -> decltype(search())
{
    try {
        // The callers build the position inside the search they pass, so an exception from that
        // step is caught here as well.
        return search();
    } catch (const ks_exception& e) {
        KS_LOG(KS_INSTRUMENTS, KS_DEBUG, "GPS unit lookup failed: " << e.getFormattedMessage());
        return {};
    }
}
} // namespace

std::unique_ptr<GPSWaypoint> DCLGPS::FindFirstById(const std::string& id) const
{
    KSSharedPtr<AVPositioned> found =
        guarded([&] { return AVPositioned::findClosestWithIdent(id, presentPosition(), nullptr); });
    return GPSWaypoint::FromPositioned(found.get());
}

namespace {
/// The nearest object of the filter whose ident is the text or, not exact, begins with it: one
/// query ranked by distance, as a list of every match sorted by range would rank them.
KSSharedPtr<AVPositioned> nearestWithIdent(const std::string& text, const KSGeod& pos, AVPositioned::Filter& filter,
                                           bool exact)
{
    NavDataCache* cache = NavDataCache::instance();
    if (!cache)
        return {};
    // The position is checked by hand because the cache is queried directly here. The exception
    // for a bad position ends in the caller's guarded wrapper as nothing found.
    AVPositioned::checkPosition(pos);
    return exact ? cache->findClosestWithIdent(text, pos, &filter) : cache->findClosestWithIdentPrefix(text, pos, &filter);
}

/// The unit's kinds above the airport's own objects.
class WaypointsToVors : public DCLGPSFilter
{
public:
    // Raises only the lower bound of the base filter; its other limits still apply.
    AVPositioned::Type minType() const override { return AVPositioned::WAYPOINT; }
};
} // namespace

std::unique_ptr<GPSWaypoint> DCLGPS::FindFirstByIdPrefix(const std::string& text) const
{
    // The unit's kinds are airports and the types from waypoints to VORs: two tight queries
    // rather than one over the heliports, runways and taxiways between them.
    const KSGeod pos = presentPosition();
    AVPositioned::TypeFilter airports(AVPositioned::AIRPORT);
    KSSharedPtr<AVPositioned> airport = guarded([&] { return nearestWithIdent(text, pos, airports, false); });
    WaypointsToVors navaids;
    KSSharedPtr<AVPositioned> navaid = guarded([&] { return nearestWithIdent(text, pos, navaids, false); });
    // Squared straight-line distances rank two objects in the same order as distances over the
    // ground, without a square root. The comparison is strict, so an airport and a navaid at equal
    // distance give the airport.
    const KSVec3<double> centre = KSVec3<double>::fromGeod(pos);
    KSSharedPtr<AVPositioned> nearest = airport;
    if (navaid && (!airport || (navaid->cart() - centre).length2() < (airport->cart() - centre).length2()))
        nearest = navaid;
    return GPSWaypoint::FromPositioned(nearest.get());
}

KSSharedPtr<AVPositioned> DCLGPS::FindTypedFirstById(const std::string& id, AVPositioned::Type type, bool& multiple,
                                                     bool exact) const
{
    multiple = false;
    AVPositioned::TypeFilter filter(type);
    // The filter admits one type only. The typed lookups below rely on this, because their
    // static_cast to the matching class is not checked at run time; a null result stays null
    // through the cast.
    return guarded([&] { return nearestWithIdent(id, presentPosition(), filter, exact); });
}

KSSharedPtr<AVAirport> DCLGPS::FindFirstAptById(const std::string& id, bool& multiple, bool exact) const
{
    return KSSharedPtr<AVAirport>(static_cast<AVAirport*>(FindTypedFirstById(id, AVPositioned::AIRPORT, multiple, exact).get()));
}

KSSharedPtr<AVFix> DCLGPS::FindFirstIntById(const std::string& id, bool& multiple, bool exact) const
{
    return KSSharedPtr<AVFix>(static_cast<AVFix*>(FindTypedFirstById(id, AVPositioned::FIX, multiple, exact).get()));
}

KSSharedPtr<AVNavRecord> DCLGPS::FindFirstNDBById(const std::string& id, bool& multiple, bool exact) const
{
    return KSSharedPtr<AVNavRecord>(
        static_cast<AVNavRecord*>(FindTypedFirstById(id, AVPositioned::NDB, multiple, exact).get()));
}

KSSharedPtr<AVNavRecord> DCLGPS::FindFirstVorById(const std::string& id, bool& multiple, bool exact) const
{
    return KSSharedPtr<AVNavRecord>(
        static_cast<AVNavRecord*>(FindTypedFirstById(id, AVPositioned::VOR, multiple, exact).get()));
}

KSSharedPtr<AVNavRecord> DCLGPS::FindClosestVor(double latRad, double lonRad) const
{
    AVPositioned::TypeFilter filter(AVPositioned::VOR);
    // fromRadM takes the longitude first, the reverse of this method's parameters. The search is
    // centred on the given point, not on the aircraft.
    KSSharedPtr<AVPositioned> found =
        guarded([&] { return AVPositioned::findClosest(KSGeod::fromRadM(lonRad, latRad, 0.0), 1000.0, &filter); });
    return KSSharedPtr<AVNavRecord>(static_cast<AVNavRecord*>(found.get()));
}

// Compares idents in plan 0, whichever plan _activeFP points to. The first match wins when an
// ident occurs twice, and -1 means no plan or no match; sequence and GetTimeToWaypoint both branch
// on that -1.
int DCLGPS::GetActiveWaypointIndex() const
{
    if (_flightPlans.empty() || !_flightPlans[0])
        return -1;
    const std::vector<GPSWaypoint>& wps = _flightPlans[0]->waypoints;
    for (std::size_t i = 0; i < wps.size(); ++i)
        if (wps[i].id == _activeWaypoint.id)
            return int(i);
    return -1;
}

int DCLGPS::GetWaypointIndex(const std::string& id) const
{
    if (_flightPlans.empty() || !_flightPlans[0])
        return -1;
    const std::vector<GPSWaypoint>& wps = _flightPlans[0]->waypoints;
    for (std::size_t i = 0; i < wps.size(); ++i)
        if (wps[i].id == id)
            return int(i);
    return -1;
}

// Takes radians, gives degrees. Callers subtract the result from a true course to get a magnetic
// one, so easterly variation counts as positive. Without a simulation clock the date passed on is
// 0.
double DCLGPS::magneticVariationDeg(double latRad, double lonRad) const
{
    const KSTime* time = theGlobalState ? theGlobalState->getTimeOfDay() : nullptr;
    return ksGetMagVar(lonRad, latRad, 0.0, time ? time->julianDate() : 0.0) * kGpsRadToDegCourse;
}

// ---- Approaches -----------------------------------------------------------------------------

void DCLGPS::LoadApproachData()
{
    if (!theGlobalState)
        return;
    KSPath path = theGlobalState->getDataRoot();
    path.append("Navaids/rnav.dat");
    ks_ifstream in(path);
    // A data folder without the file is not an error: the table stays as it was and the unit runs
    // without approaches.
    if (!in.is_open())
        return;
    CacheFixes fixes(*this);
    // Fixes are resolved once, here, as the objects nearest the position at loading time. Later
    // movement of the aircraft does not change the stored approaches.
    avReadApproaches(in, fixes, _approachesByAirport);
}
