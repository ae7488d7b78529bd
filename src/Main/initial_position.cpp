/*
 * Works out where the aircraft starts from the /sim/presets properties and writes the result back
 * to the presets and to the current position and heading. initPosition runs the steps in order:
 * valid coordinates win, then a carrier, an airport, a navaid or fix, and at last a default place.
 * The placeAt functions report whether they placed the aircraft, so a failure passes control to
 * the next candidate; apart from the carrier and the parking start, they go through
 * placeWithStartOffset. The finalisation timer and its time stamp are shared state, reached
 * through the small accessors. theGlobalState must exist before initPosition is called.
 */
#include "src/Main/initial_position.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/position_finalize.hpp"
#include "src/Main/position_lookup.hpp"
#include "src/Main/startup_services.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/structure/event_mgr.hpp"

#include <cmath>
#include <iomanip>
#include <optional>
#include <sstream>

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kFeetPerNm = 6076.115485564304;
// The reciprocal of kFeetPerNm; the two must stay in step.
constexpr double kNmPerFoot = 0.00016457883369330452;
constexpr double kMetresPerNm = 1852.0;

// The last resort of initPosition, used when nothing else gave a place and the airport preset
// names no known airport.
constexpr double kDefaultLongitude = -122.374843;
constexpr double kDefaultLatitude = 37.619002;

// Null selects the monotonic platform clock, see avPositionClockMs.
AVPositionClock positionClock = nullptr;
// Optional, so that "not set" stays distinct from a stamp of 0 ms.
std::optional<int64_t> finalizeStamp;
bool timerRegistered = false;
// Keeps the values under /sim/startup/options at those of the first start, until
// avResetInitialPositionState clears the flag.
bool optionsRecorded = false;

bool validCoordinates(double lon, double lat)
{
    // The limits themselves are valid and NaN fails the test. 0, 0 passes too, so a preset
    // position that is not given must lie out of range, or the named places are never tried.
    return lon >= -180.0 && lon <= 180.0 && lat >= -90.0 && lat <= 90.0;
}

// The "finalizePosition" timer is registered when the event manager does not hold it: a
// reset shuts the event manager down, which deletes its timers, so the flag alone would
// leave the next start without one.
void registerFinalizeTimer()
{
    KSEventMgr* events = theGlobalState->getEventManager();
    if (timerRegistered && events && events->realQueue().findByName("finalizePosition"))
        return;
    // Leaves the flag as it is, so a later initPosition can register the timer once there is an
    // event manager.
    if (!events)
        return;
    events->add("finalizePosition", ksMakeCallback(finalizePositionStep), 0.1, 0.0, true, false);
    timerRegistered = true;
}

void writePosition(double lonDeg, double latDeg)
{
    avSetDouble("/position/longitude-deg", lonDeg);
    avSetDouble("/position/latitude-deg", latDeg);
}

} // namespace

// ---- Shared state ------------------------------------------------------------------------

void avSetPositionClock(AVPositionClock clock) { positionClock = clock; }

int64_t avPositionClockMs()
{
    // The fallback divides whole nanoseconds, so it rounds down: 1,999,999 ns gives 1 ms.
    return positionClock ? positionClock() : keelson::platform::monotonicNanoseconds() / 1000000;
}

bool avFinalizeStampIsSet() { return finalizeStamp.has_value(); }
void avSetFinalizeStamp(int64_t ms) { finalizeStamp = ms; }
// Gives 0 both for an unset stamp and for one of 0 ms; avFinalizeStampIsSet tells them apart.
int64_t avFinalizeStampMs() { return finalizeStamp.value_or(0); }
void avClearFinalizeStamp() { finalizeStamp.reset(); }
bool avFinalizeTimerRegistered() { return timerRegistered; }
void avSetFinalizeTimerRegistered(bool registered) { timerRegistered = registered; }

// Forgets the flags only: a timer already held by the event manager is not removed, and a clock
// given to avSetPositionClock stays in use.
void avResetInitialPositionState()
{
    finalizeStamp.reset();
    timerRegistered = false;
    optionsRecorded = false;
}

bool multiplayerRequested()
{
    // Either sign is enough: a transmit host, or a channel request that begins with "multiplay".
    // rfind at position 0 is a prefix test, so "multiplay,in,10" matches and "x-multiplay" does
    // not.
    if (!avGetString("/sim/multiplay/txhost").empty())
        return true;
    if (const std::vector<std::string>* channels = theGlobalState->getChannelRequests())
        for (const std::string& channel : *channels)
            if (channel.rfind("multiplay", 0) == 0)
                return true;
    return false;
}

// ---- Glideslope and offsets -----------------------------------------------------------------

void applyGlideslopePreset()
{
    // From here on the angle is in radians, so the 0.01 below is about 0.57 degrees: a glideslope
    // of 0.5 degrees (0.0087) counts as none.
    const double g = avGetDouble("/sim/presets/glideslope-deg", 0.0) * kDegToRad;
    double d = avGetDouble("/sim/presets/offset-distance-nm", 0.0);
    double a = avGetDouble("/sim/presets/altitude-ft", 0.0);

    double e = 0.0;
    const std::string ident = avGetString("/sim/presets/airport-id");
    if (!ident.empty()) {
        const AVAirportInfo* airport = avPositionLookup().findAirportByIdent(ident);
        // An unknown airport and an elevation below -9990 both end up as 0, so the height is then
        // reckoned from sea level.
        e = airport ? airport->elevationFt() : -9999.0;
        if (e < -9990.0)
            e = 0.0;
    }

    // An altitude below -9990 means "not given". With 3 degrees, 5 nm and a field at 13 ft: 5 *
    // 6076.1 * 0.0524 is about 1592 ft, plus 13 gives 1605 ft.
    if (std::fabs(g) > 0.01 && std::fabs(d) > 0.1 && a < -9990.0) {
        a = std::fabs(d * kFeetPerNm * std::tan(g)) + e;
        avSetDouble("/sim/presets/altitude-ft", a);
        avSetBool("/sim/presets/onground", false);
        KS_LOG(KS_GENERAL, KS_INFO, "Calculated altitude as: " << a << " ft");
    } else if (std::fabs(g) > 0.01 && a > 0.0 && std::fabs(d) < 0.1) {
        d = (a - e) / std::tan(g) * (-kNmPerFoot);
        avSetDouble("/sim/presets/offset-distance-nm", d);
        avSetBool("/sim/presets/onground", false);
        KS_LOG(KS_GENERAL, KS_INFO, "Calculated offset distance as: " << d << " nm");
    } else if (std::fabs(g) > 0.01) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Glideslope given but not altitude or offset-distance.");
        KS_LOG(KS_GENERAL, KS_ALERT, "Resetting glideslope to zero");
        avSetDouble("/sim/presets/glideslope-deg", 0.0);
        avSetBool("/sim/presets/onground", true);
    }
}

// Writes presets and current state together so that they agree. The elevation of the point is not
// used.
void setStartPosition(const KSGeod& point, double heading)
{
    avSetDouble("/sim/presets/longitude-deg", point.getLongitudeDeg());
    avSetDouble("/sim/presets/latitude-deg", point.getLatitudeDeg());
    avSetDouble("/sim/presets/heading-deg", heading);
    writePosition(point.getLongitudeDeg(), point.getLatitudeDeg());
    avSetDouble("/orientation/heading-deg", heading);
}

void placeWithStartOffset(const KSGeod& given, double heading, double target)
{
    // Positive infinity stands for "no heading of its own": the aircraft then keeps the heading
    // passed in, even when it is moved along another azimuth.
    if (std::isinf(target) && target > 0)
        target = heading;
    KSGeod point = given;
    const double offsetNm = avGetDouble("/sim/presets/offset-distance-nm", 0.0);
    if (std::fabs(offsetNm) > 1e-7) {
        double azimuth = heading;
        const double presetAzimuth = avGetDouble("/sim/presets/offset-azimuth-deg", 0.0);
        // With a preset azimuth the aircraft is moved along that line but faces the target
        // heading. An azimuth of 0 reads as not given; north has to be written as 360.
        if (std::fabs(presetAzimuth) > 1e-7) {
            azimuth = presetAzimuth;
            heading = target;
        }
        // A failed solution (a non-finite distance or course) keeps the unmoved point:
        // the aircraft never lands at a made-up place such as 0, 0.
        KSGeod moved;
        double reverse = 0;
        // The 180 degrees put the aircraft behind the point, so that it flies towards it. For
        // heading 280 and 5 nm the move is 9260 m on course 460, which is the same as 100.
        if (KSGeodesy::direct(point, azimuth + 180.0, offsetNm * kMetresPerNm, moved, reverse)
            && moved.isValid()) {
            // The move is horizontal only: the elevation of the placement point is carried over.
            moved.setElevationM(point.getElevationM());
            point = moved;
        } else {
            KS_LOG(KS_GENERAL, KS_ALERT,
                   "Cannot apply the start offset of " << offsetNm << " nm on azimuth " << azimuth
                                                        << "; starting at the placement point");
        }
    }
    setStartPosition(point, heading);
}

// ---- Airports --------------------------------------------------------------------------------

bool placeAtAirportForParking(const std::string& ident)
{
    const AVAirportInfo* airport = avPositionLookup().findAirportByIdent(ident);
    if (!airport) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Failed to find airport " << ident);
        return false;
    }
    // Uses the airport's reference point and heading 0 and leaves out the start offset. The
    // parking name itself is not looked at here.
    setStartPosition(airport->reference, 0.0);
    return true;
}

// Besides returning the start, it publishes the runway in /sim/atc/runway, so call it only for the
// runway really used.
RunwayStart runwayStartPosition(const AVRunwayInfo& runway, const std::string& airportIdent)
{
    avSetString("/sim/atc/runway", runway.ident);
    const double offsetNm = avGetDouble("/sim/presets/offset-distance-nm", 0.0);
    const double startOffsetM = avGetDouble("/sim/airport/runways/start-offset-m", 5.0);
    // The start lies on the centreline, 5 m along it unless the property says otherwise.
    const KSGeod p = runway.pointOnCenterline(startOffsetM);

    if (!avGetBool("/sim/presets/mp-hold-short-override", false) && multiplayerRequested()
        && std::fabs(offsetNm) < 0.1) {
        KS_LOG(KS_GENERAL, KS_MANDATORY_INFO,
               "Requested to start on " << airportIdent << "/" << runway.ident
                                        << ", MP is enabled so computing hold short position to avoid runway incursion");
        // Ground networks arrive with the airport code; without one the start stays on
        // the runway.
    }
    return RunwayStart{runway.headingDeg, p};
}

bool placeAtAirportRunway(const std::string& ident, const std::string& runway, bool requested)
{
    if (ident.empty())
        return false;
    KS_LOG(KS_GENERAL, KS_INFO, "Attempting to set starting position for " << ident << ":" << runway);
    const AVAirportInfo* airport = avPositionLookup().findAirportByIdent(ident);
    if (!airport) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Failed to find airport:" << ident);
        return false;
    }
    // Runways are tried before helipads, so a name that fits both means the runway. Only the
    // runway case sets /sim/atc/runway.
    if (const AVRunwayInfo* r = airport->runwayByIdent(runway)) {
        const RunwayStart start = runwayStartPosition(*r, ident);
        placeWithStartOffset(start.point, start.heading);
        return true;
    }
    if (const AVRunwayInfo* pad = airport->helipadByIdent(runway)) {
        placeWithStartOffset(pad->start, pad->headingDeg);
        return true;
    }
    // A runway the user asked for by name gets a message box, one left over in the presets just a
    // log line. Both return false, and initPosition then picks a runway by heading.
    if (requested) {
        avModalMessageBox(
            "Runway not available",
            "Runway/helipad " + runway + " not found at airport " + airport->ident + " - " + airport->name, "");
    } else {
        KS_LOG(KS_GENERAL, KS_INFO,
               "Failed to find runway/helipad " << runway << " at airport " << ident << ". Using default runway.");
    }
    return false;
}

bool placeAtAirportHeading(const std::string& ident, double heading)
{
    if (ident.empty())
        return false;
    KS_LOG(KS_GENERAL, KS_INFO,
           "Attempting to set starting position from airport code " << ident << " heading " << heading);
    const AVAirportInfo* airport = avPositionLookup().findAirportByIdent(ident);
    if (!airport)
        return false;

    // The reference point and the given heading stay in force if no runway or helipad replaces
    // them below.
    RunwayStart start{heading, airport->reference};
    if (airport->type != AVAirportInfo::Heliport) {
        if (const AVRunwayInfo* best = airport->bestRunwayForHeading(heading))
            start = runwayStartPosition(*best, ident);
        else
            // A seaport or airport without runways starts at its reference point.
            KS_LOG(KS_GENERAL, KS_INFO,
                   "Airport " << ident << " has no runway; starting at its reference point");
    } else if (!airport->helipads.empty()) {
        // Takes the first pad's position but keeps the heading passed in, not the pad's own.
        start.point = airport->helipads.front().start;
    }
    placeWithStartOffset(start.point, start.heading);
    return true;
}

// ---- Navaids, fixes, carriers ------------------------------------------------------------------

bool placeAtNavaid(const std::string& ident, double frequency, int type, int64_t rowId)
{
    const AVNavaidInfo* navaid = nullptr;
    // A nonzero row id settles the choice alone: identifier, frequency and type are then not
    // compared.
    if (rowId != 0) {
        navaid = avPositionLookup().loadById(rowId);
        if (!navaid)
            return false;
    } else {
        const std::vector<const AVNavaidInfo*> found = avPositionLookup().findNavaids(ident, frequency, type);
        if (found.empty()) {
            KS_LOG(KS_GENERAL, KS_ALERT, "Failed to locate NAV = " << ident << ":" << frequency);
            return false;
        }
        // Does not guess between stations of the same name: it lists them and fails, so
        // initPosition goes on to the next candidate.
        if (found.size() > 1) {
            std::ostringstream text;
            text << "Ambigous NAV-ID: '" << ident << "'. Specify id and frequency. Available stations:\n"
                 << std::setprecision(5);
            for (const AVNavaidInfo* n : found) {
                // Except for NDBs, the stored number is a hundred times the one shown: 11390
                // prints as 113.9.
                const double shown = n->type == AVNavaidInfo::NDB ? n->frequency : n->frequency * 0.01;
                text << n->ident << " " << shown << " " << n->position.getLatitudeDeg() << "/"
                     << n->position.getLongitudeDeg() << "\n";
            }
            KS_LOG(KS_GENERAL, KS_ALERT, text.str());
            return false;
        }
        navaid = found.front();
    }
    placeWithStartOffset(navaid->position, avGetDouble("/sim/presets/heading-deg", 0.0));
    return true;
}

bool placeAtFix(const std::string& ident, int64_t rowId)
{
    // As with navaids, a row id wins over the name. By name the first match is taken, without a
    // check for others.
    const AVNavaidInfo* fix = rowId != 0 ? avPositionLookup().loadById(rowId)
                                         : avPositionLookup().findFirstWithIdent(ident, AVNavaidInfo::Fix);
    if (!fix) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Failed to locate fix = " << ident);
        return false;
    }
    placeWithStartOffset(fix->position, avGetDouble("/sim/presets/heading-deg", 0.0));
    return true;
}

CarrierPlacement placeAtScenarioCarrier(const std::string& name)
{
    KSGeod pos;
    const auto lookup = avCarrierLookups().scenarioCarrier;
    // The lookup is a replaceable hook that may be empty; an empty one counts as a carrier not
    // found.
    if (!lookup || !lookup(name, pos)) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Failed to locate aircraft carrier = " << name);
        return CarrierPlacement::PlacementFailed;
    }
    // Writes only the presets; step 13 of initPosition copies them to the current position. The
    // start offset is not applied to a carrier.
    avSetDouble("/sim/presets/longitude-deg", pos.getLongitudeDeg());
    avSetDouble("/sim/presets/latitude-deg", pos.getLatitudeDeg());
    KS_LOG(KS_GENERAL, KS_DEBUG, "Initial carrier pos = lon = " << pos.getLongitudeDeg() << "deg, lat = "
                                     << pos.getLatitudeDeg() << "deg, elev = " << pos.getElevationM() << "m");
    return CarrierPlacement::SceneryReady;
}

// ---- initPosition ---------------------------------------------------------------------------------

bool initPosition()
{
    // 1. The finalisation timer.
    avClearFinalizeStamp();
    registerFinalizeTimer();

    // 2. Glideslope, offset and altitude as given.
    const double glideslope = avGetDouble("/sim/presets/glideslope-deg", 0.0) * kDegToRad;
    // This and the altitude are read before applyGlideslopePreset can rewrite them, so step 14
    // judges by what was given, not by what was calculated.
    const double offsetGiven = avGetDouble("/sim/presets/offset-distance-nm", 0.0);
    const double altitudeGiven = avGetDouble("/sim/presets/altitude-ft", 0.0);
    // Emptied on each run so that the runway of an earlier start does not linger when this one is
    // placed elsewhere.
    avSetString("/sim/atc/runway", "");
    if (std::fabs(glideslope) > 0.01)
        applyGlideslopePreset();

    // 3. Coordinates.
    const double lon = avGetDouble("/sim/presets/longitude-deg");
    const double lat = avGetDouble("/sim/presets/latitude-deg");
    // Valid coordinates switch off the placements of steps 7, 9 and 12.
    bool set = validCoordinates(lon, lat);

    // 4. Named places.
    const std::string airport = avGetString("/sim/presets/airport-id");
    const bool airportRequested = avGetBool("/sim/presets/airport-requested");
    std::string runway = avGetString("/sim/presets/runway");
    const bool runwayRequested = avGetBool("/sim/presets/runway-requested");
    const std::string vor = avGetString("/sim/presets/vor-id");
    const double vorFreq = avGetDouble("/sim/presets/vor-freq");
    const std::string ndb = avGetString("/sim/presets/ndb-id");
    const double ndbFreq = avGetDouble("/sim/presets/ndb-freq");
    const std::string carrier = avGetString("/sim/presets/carrier");
    const std::string parkpos = avGetString("/sim/presets/parkpos");
    const std::string fix = avGetString("/sim/presets/fix");
    const int64_t navaidId = avGetLong("/sim/presets/navaid-id");
    KSPropertyNode* headingNode = avGetNode("/sim/presets/heading-deg", true);
    double heading = headingNode->getDoubleValue();
    // Kept apart because the placements overwrite the node and step 6 may change the local
    // heading; step 11 needs the value as it came in.
    const double entryHeading = headingNode->getDoubleValue();

    // 5. What the user asked for at the first start.
    if (!optionsRecorded) {
        // Done before the placements write their own coordinates and heading into the presets.
        optionsRecorded = true;
        avSetDouble("/sim/startup/options/latitude-deg", lat);
        avSetDouble("/sim/startup/options/longitude-deg", lon);
        avSetDouble("/sim/startup/options/heading-deg", heading);
        avSetString("/sim/startup/options/airport", airport);
        avSetString("/sim/startup/options/runway", runway);
    }

    // 6. No heading given: into the wind.
    if (heading > 9990.0)
        heading = avGetDouble("/environment/config/boundary/entry/wind-from-heading-deg", 270.0);

    // 7. Carrier.
    if (!set && !carrier.empty())
        set = placeAtScenarioCarrier(carrier) != CarrierPlacement::PlacementFailed;

    // 8. An airport named without a runway ignores an old runway preset.
    if (airportRequested && !runwayRequested)
        runway.clear();

    // 9. Airport.
    if (!set && !airport.empty()) {
        // If the airport is not found for parking, the runway and heading attempts below still
        // follow.
        if (!parkpos.empty() && placeAtAirportForParking(airport)) {
            set = true;
        } else {
            if (!runway.empty() && placeAtAirportRunway(airport, runway, runwayRequested))
                set = true;
            else if (placeAtAirportHeading(airport, heading))
                set = true;
        }
    }

    // 10. The airport of a placed start is the tower's too.
    if (!airport.empty() && set) {
        // Also applies when coordinates placed the aircraft and an airport was named as well: that
        // airport then serves as the tower.
        avSetString("/sim/airport/closest-airport-id", airport);
        avSetString("/sim/tower/airport-id", airport);
    }

    // 11. An explicit heading wins over what a placement wrote.
    if (entryHeading < 9990.0)
        headingNode->setDoubleValue(entryHeading);

    // 12. Navaids, fixes, then the default airport.
    if (!set) {
        // The first success ends the chain. The three share one row id, so a nonzero id is looked
        // up under the first kind whose name is not empty.
        set = (!vor.empty() && placeAtNavaid(vor, vorFreq, AVNavaidInfo::VOR, navaidId))
              || (!ndb.empty() && placeAtNavaid(ndb, ndbFreq, AVNavaidInfo::NDB, navaidId))
              || (!fix.empty() && placeAtFix(fix, navaidId));
    }
    if (!set) {
        const std::string ident = avGetString("/sim/presets/airport-id");
        if (const AVAirportInfo* a = avPositionLookup().findAirportByIdent(ident)) {
            avSetDouble("/sim/presets/longitude-deg", a->reference.getLongitudeRad() * kRadToDeg);
            avSetDouble("/sim/presets/latitude-deg", a->reference.getLatitudeRad() * kRadToDeg);
        } else {
            avSetDouble("/sim/presets/longitude-deg", kDefaultLongitude);
            avSetDouble("/sim/presets/latitude-deg", kDefaultLatitude);
            KS_LOG(KS_GENERAL, KS_ALERT, "Sorry, the default airport ('" << ident << "') seems to be unknown.");
        }
    }

    // 13. The current state follows the presets.
    writePosition(avGetDouble("/sim/presets/longitude-deg"), avGetDouble("/sim/presets/latitude-deg"));
    // Needed after step 11, because a placement wrote its own heading to the orientation and only
    // the preset was restored.
    avSetDouble("/orientation/heading-deg", headingNode->getDoubleValue());

    // 14. In the air when the approach presets say so, unless on a carrier.
    const bool airborne =
        glideslope > 0.01 || std::fabs(offsetGiven) > 0.1 || altitudeGiven > 0.1;
    // Replaces the onground value that applyGlideslopePreset wrote. An altitude of 3000 ft alone
    // means a start in the air, while -9999 does not; a named carrier means on the ground in
    // either case.
    avSetBool("/sim/presets/onground", !(airborne && carrier.empty()));
    // A start in the air flies on: it is trimmed for level flight at its speed unless the
    // command line said --notrim or froze the start (a frozen start keeps the attitude it was
    // given). Untrimmed, the aircraft left with its throttle closed and its controls centred
    // pitched up far over the horizon, which the pilot then lost under the cowling.
    if (airborne && carrier.empty() && !avGetBool("/sim/presets/notrim") && !avGetBool("/sim/freeze/master"))
        avSetBool("/sim/presets/trim", true);

    // 15.
    avSetBool("/sim/position-finalized", false);
    // Read from the preset again because step 2 may have calculated it; altitudeGiven would hold
    // the older value.
    avSetDouble("/position/altitude-ft", avGetDouble("/sim/presets/altitude-ft"));
    writePosition(avGetDouble("/sim/presets/longitude-deg"), avGetDouble("/sim/presets/latitude-deg"));
    // True on every path, since step 12 supplies a position when the other candidates fail.
    return true;
}
