/*
 * Settles the aircraft's start position once slow inputs such as carrier scenery or a weather
 * report have come in, and moves the tower along with its airport. finalizePositionStep makes one
 * pass: it picks a carrier, a parking place or a runway by the wind from the presets, and either
 * finishes and removes its timer task or leaves things for another pass. The waits are measured
 * from one shared stamp that the first pass sets. Results go out through the property tree, while
 * carrier and parking answers come in through replaceable lookups. The tower listeners work apart
 * from this and are linked through /sim/tower/airport-id.
 */
#include "src/Main/position_finalize.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/position_lookup.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/structure/event_mgr.hpp"

#include <cmath>
#include <memory>

namespace {

constexpr double kMetresToFeet = 3.2808398950131235;
// Counted from the same stamp as the weather wait; the step gives up only when more than this has
// passed.
constexpr int64_t kCarrierSceneryTimeoutMs = 60000;

int64_t msSinceStamp() { return avPositionClockMs() - avFinalizeStampMs(); }

// The tower follows the closest airport unless the user switched that off: a node that
// holds no value yet (the listeners create it) counts as on.
bool towerAutoPosition()
{
    KSPropertyNode* node = avGetNode("/sim/tower/auto-position");
    return !node || node->getType() == KSPropertyNode::NONE || node->getBoolValue();
}

// The registered flag is cleared even when there is no event manager to remove the task from.
void removeTimer()
{
    if (KSEventMgr* events = theGlobalState->getEventManager())
        events->removeTask("finalizePosition");
    avSetFinalizeTimerRegistered(false);
}

} // namespace

AVCarrierLookups& avCarrierLookups()
{
    // Built on the first call and returned by reference, so lookups set through it are what both
    // carrier placements use from then on.
    static AVCarrierLookups lookups;
    return lookups;
}

// Puts the aircraft on a deck spot. NotReady is the one answer that asks for another pass; an
// unset lookup counts as NoCarrier and so ends in failure, not in waiting.
CarrierPlacement placeOnCarrierParking(const std::string& carrierName, const std::string& positionName)
{
    const AVCarrierLookups& ai = avCarrierLookups();
    KSGeod point;
    double heading = 0;
    KSVec3<double> uvw;
    const AVCarrierLookups::Answer answer = ai.parkPosition
                                                ? ai.parkPosition(carrierName, positionName, point, heading, uvw)
                                                : AVCarrierLookups::Answer::NoCarrier;
    if (answer == AVCarrierLookups::Answer::NotReady)
        return CarrierPlacement::KeepWaiting;
    if (answer != AVCarrierLookups::Answer::Found) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Failed to locate aircraft carrier = " << carrierName);
        return CarrierPlacement::PlacementFailed;
    }
    // The lookup gives metres and the properties take feet; 2 ft are added above the spot. A deck
    // at 20 m gives 65.6 + 2 = 67.6 ft.
    const double alt = point.getElevationM() * kMetresToFeet + 2;
    KS_LOG(KS_GENERAL, KS_INFO, "Attempting to set starting position for " << carrierName << " at lat = "
                                    << point.getLatitudeDeg() << ", lon = " << point.getLongitudeDeg() << ", alt = "
                                    << alt << ", heading = " << heading);
    // The same values go to the presets and to the live position, so that the two agree whichever
    // one is read afterwards.
    avSetDouble("/sim/presets/longitude-deg", point.getLongitudeDeg());
    avSetDouble("/sim/presets/latitude-deg", point.getLatitudeDeg());
    avSetDouble("/sim/presets/altitude-ft", alt);
    avSetDouble("/sim/presets/heading-deg", heading);
    avSetDouble("/position/longitude-deg", point.getLongitudeDeg());
    avSetDouble("/position/latitude-deg", point.getLatitudeDeg());
    avSetDouble("/position/altitude-ft", alt);
    avSetDouble("/orientation/heading-deg", heading);
    // Selects the body-axis components as the preset speed; the loop below supplies them, again to
    // both the live and the preset properties.
    avSetString("/sim/presets/speed-set", "UVW");
    const char* const axes[] = {"uBody-fps", "vBody-fps", "wBody-fps"};
    const double values[] = {uvw.x(), uvw.y(), uvw.z()};
    for (int i = 0; i < 3; ++i) {
        avSetDouble(std::string("/velocities/") + axes[i], values[i]);
        avSetDouble(std::string("/sim/presets/") + axes[i], values[i]);
    }
    avSetBool("/sim/presets/onground", true);
    return CarrierPlacement::Placed;
}

// Places the aircraft in the air relative to the landing aid: behind the carrier on the approach,
// or off its left side heading the opposite way when abeam is true. Unlike the deck placement it
// leaves the velocities and speed-set alone.
CarrierPlacement placeOnCarrierApproach(const std::string& carrierName, bool abeam)
{
    const AVCarrierLookups& ai = avCarrierLookups();
    KSGeod flols;
    double heading = 0, glidepath = 0;
    const AVCarrierLookups::Answer answer =
        ai.flols ? ai.flols(carrierName, flols, heading, glidepath) : AVCarrierLookups::Answer::NoCarrier;
    if (answer == AVCarrierLookups::Answer::NotReady) {
        KS_LOG(KS_GENERAL, KS_DEBUG, "carrier scenery not yet loaded");
        return CarrierPlacement::KeepWaiting;
    }
    if (answer == AVCarrierLookups::Answer::NoCarrier) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Failed to locate aircraft carrier = " << carrierName);
        return CarrierPlacement::PlacementFailed;
    }
    if (answer != AVCarrierLookups::Answer::Found) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Unable to compiute FLOLS position for carrier = " << carrierName);
        return CarrierPlacement::PlacementFailed;
    }
    const double g = glidepath * 3.141592653589793 / 180;
    // Nautical miles to metres; without an offset distance the start is right at the landing aid's
    // position.
    const double d = avGetDouble("/sim/presets/offset-distance-nm", 0.0) * 1852;
    // With the carrier heading 30, the approach start lies on course 210 and keeps heading 30; the
    // abeam start lies on course -60 with heading -150. The angles are not brought into 0 to 360
    // here.
    const double course = abeam ? heading - 90 : heading + 180;
    const KSGeod start = KSGeodesy::direct(flols, course, d);
    double alt = avGetDouble("/sim/presets/altitude-ft", 0.0);
    // Only a negative preset asks for an altitude on the glide path; zero, also the default, is
    // kept as given. For 3 degrees, 1 nm and an aid at 20 m: tan(3°) * 1852 m is about 97 m or 318
    // ft, plus 65.6 ft gives about 384 ft.
    if (alt < 0)
        alt = std::fabs(std::tan(g) * d * kMetresToFeet) + flols.getElevationM() * kMetresToFeet;
    // Feet to metres and back, so the value stays the same apart from rounding.
    alt = alt * 0.3048 * kMetresToFeet;
    const double startHeading = abeam ? heading - 180 : heading;
    avSetDouble("/sim/presets/longitude-deg", start.getLongitudeDeg());
    avSetDouble("/sim/presets/latitude-deg", start.getLatitudeDeg());
    avSetDouble("/sim/presets/altitude-ft", alt);
    avSetDouble("/sim/presets/heading-deg", startHeading);
    avSetDouble("/position/longitude-deg", start.getLongitudeDeg());
    avSetDouble("/position/latitude-deg", start.getLatitudeDeg());
    avSetDouble("/position/altitude-ft", alt);
    avSetDouble("/orientation/heading-deg", startHeading);
    avSetBool("/sim/presets/onground", false);
    return CarrierPlacement::Placed;
}

namespace {
AVUserParking (*userParkingLookup)() = nullptr;
}

void avSetUserParkingLookup(AVUserParking (*lookup)()) { userParkingLookup = lookup; }

// The lookup takes no arguments: it answers for the user aircraft, and the airport and parking
// names given here serve only the alert text. False means nothing was placed and the presets are
// unchanged.
bool finalizePositionForParkpos(const std::string& airport, const std::string& parking)
{
    const AVUserParking found = userParkingLookup ? userParkingLookup() : AVUserParking{};
    switch (found.answer) {
    case AVUserParking::Answer::NoUserAircraft:
        KS_LOG(KS_GENERAL, KS_ALERT, "finalizePositionForParkpos: >> failed to find AI manager / user aircraft");
        return false;
    case AVUserParking::Answer::NoPlan:
        KS_LOG(KS_GENERAL, KS_ALERT, "finalizePositionForParkpos: >> failed to find user aircraft AI flight-plan");
        return false;
    case AVUserParking::Answer::NoParking:
        KS_LOG(KS_GENERAL, KS_ALERT, "Failed to find a parking at airport " << airport << ":" << parking);
        return false;
    case AVUserParking::Answer::Found:
        break;
    }
    // The preset now holds the name of the place actually found, which may differ from the one
    // requested.
    avSetString("/sim/presets/parkpos", found.name);
    placeWithStartOffset(found.position, found.headingDeg);
    return true;
}

// Returns true when there is nothing left to wait for, which covers both a runway chosen by the
// wind and a position left as it was; false asks for another pass.
bool finalizePosition()
{
    const double wind = avGetDouble("/environment/metar/base-wind-dir-deg", 9999.0);
    const double optionsHeading = avGetDouble("/sim/startup/options/heading-deg", 9999.0);
    const std::string airport = avGetString("/sim/presets/airport-id");
    // The 9999 defaults stand for "not given": a missing wind fails the first test, while a
    // missing heading option passes its test. A wind of 270 at a named airport, on the ground,
    // with no heading, runway or parking place asked for, goes on to the report; any one of those
    // requests ends the matter here.
    const bool needMetar = wind < 360.0 && !airport.empty() && optionsHeading > 360.0
                           && !avGetBool("/sim/presets/runway-requested") && avGetBool("/sim/presets/onground")
                           && avGetString("/sim/presets/parkpos").empty();
    if (!needMetar)
        return true;

    // Tested before the report's validity, so once the limit has passed the position stays as it
    // is even if a report is there.
    if (msSinceStamp() > avGetInt("/sim/startup/metar-fetch-timeout-msec", 6000)) {
        KS_LOG(KS_GENERAL, KS_WARN, "finalizePosition: timed out waiting for METAR fetch");
        return true;
    }
    if (avGetBool("/environment/metar/failure")) {
        KS_LOG(KS_ENVIRONMENT, KS_INFO, "metar download failed, not waiting");
        return true;
    }
    if (!avGetBool("/environment/metar/valid")) {
        // Without live weather no report is on its way (one given with --metar is valid by now).
        if (!avGetBool("/environment/realwx/enabled", true)) {
            KS_LOG(KS_ENVIRONMENT, KS_INFO, "no weather report is fetched, not waiting");
            return true;
        }
        return false;
    }
    KS_LOG(KS_ENVIRONMENT, KS_INFO,
           "Using METAR for runway selection: '" << avGetString("/environment/metar/data") << "'");
    placeAtAirportHeading(airport, wind);
    return true;
}

// One pass of the timer task. The presets are read afresh each time, and a carrier takes
// precedence over an airport with a parking place, which takes precedence over the runway choice.
void finalizePositionStep()
{
    // Set only when missing; setting it on every pass would restart both timeouts and they would
    // never run out.
    if (!avFinalizeStampIsSet())
        avSetFinalizeStamp(avPositionClockMs());

    const std::string carrier = avGetString("/sim/presets/carrier");
    const std::string carrierPosition = avGetString("/sim/presets/carrier-position");
    const std::string parkpos = avGetString("/sim/presets/parkpos");
    const std::string airport = avGetString("/sim/presets/airport-id");

    bool done = false;
    if (!carrier.empty()) {
        // Lower case is used only to recognise the two approach words, so "FLOLS" works too; a
        // deck spot name is passed on in its original spelling.
        const std::string c = keelson::strutils::lowercase(carrierPosition);
        // A deck spot is named by --carrier-position, or by --parkpos as at an airport.
        const CarrierPlacement result = (c == "flols" || c == "abeam")
                                            ? placeOnCarrierApproach(carrier, c == "abeam")
                                            : placeOnCarrierParking(carrier, carrierPosition.empty() ? parkpos
                                                                                                     : carrierPosition);
        if (result == CarrierPlacement::Placed) {
            done = true;
        } else if (result == CarrierPlacement::PlacementFailed) {
            KS_LOG(KS_GENERAL, KS_ALERT, "secondary carrier init failed");
            done = true;
        } else if (msSinceStamp() > kCarrierSceneryTimeoutMs) {
            KS_LOG(KS_GENERAL, KS_ALERT, "Timeout waiting for carrier scenery to load, will start on the water.");
            done = true;
        }
    } else if (!airport.empty() && !parkpos.empty()) {
        if (!finalizePositionForParkpos(airport, parkpos)) {
            KS_LOG(KS_GENERAL, KS_WARN, "finalizePositionForParkPos failed, reverting to best runway");
            // Must come before the call below, because finalizePosition leaves the position alone
            // while a parking place is still named.
            avSetString("/sim/presets/parkpos", "");
            finalizePosition();
        }
        done = true;
    } else {
        done = finalizePosition();
    }

    // Written on every pass, so it reads false for as long as the wait lasts.
    avSetBool("/sim/position-finalized", done);
    if (done)
        removeTimer();
}

// ---- Tower position ------------------------------------------------------------------------------

void AVClosestTowerLocationListener::valueChanged(KSPropertyNode*)
{
    const std::string closest = avGetString("/sim/airport/closest-airport-id");
    // Writing the id is all that is needed here: the listener on that node looks up the airport
    // and moves the tower.
    if (towerAutoPosition() && !closest.empty())
        avSetString("/sim/tower/airport-id", closest);
}

void AVTowerLocationListener::valueChanged(KSPropertyNode* node)
{
    std::string id = node->getStringValue();
    const std::string closest = avGetString("/sim/airport/closest-airport-id");
    // Without a closest airport (a start at a navaid or coordinates) the tower stays where
    // it was put: following "no airport" would only leave it nowhere.
    if (towerAutoPosition() && !closest.empty() && closest != id) {
        id = closest;
        // This writes to the node being listened to. A nested call caused by it finds the id equal
        // to the closest airport and does not write again.
        node->setStringValue(id);
    }
    // An id that matches no airport leaves the previous tower coordinates in place.
    if (const AVAirportInfo* airport = avPositionLookup().findAirportByIdent(id)) {
        avSetDouble("/sim/tower/longitude-deg", airport->tower.getLongitudeDeg());
        avSetDouble("/sim/tower/latitude-deg", airport->tower.getLatitudeDeg());
        avSetDouble("/sim/tower/altitude-ft", airport->tower.getElevationM() * kMetresToFeet);
    }
}

// The tower listener is attached first, so it is already there when the closest-airport listener
// writes the tower's id. Each listener is handed over to the global state's cleanup list, which
// takes it as a raw pointer.
void addTowerLocationListeners()
{
    auto tower = std::make_unique<AVTowerLocationListener>();
    avGetNode("/sim/tower/airport-id", true)->addChangeListener(tower.get(), true);
    theGlobalState->addListenerToCleanup(tower.release());

    auto closest = std::make_unique<AVClosestTowerLocationListener>();
    avGetNode("/sim/airport/closest-airport-id", true)->addChangeListener(closest.get(), true);
    // The same listener also watches the switch, so turning automatic positioning back on moves
    // the tower at once instead of at the next change of closest airport.
    avGetNode("/sim/tower/auto-position", true)->addChangeListener(closest.get(), true);
    theGlobalState->addListenerToCleanup(closest.release());
}
