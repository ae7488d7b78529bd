/*
 * Steers AI aircraft on an airport's taxiways by claiming segments, limiting speed and exchanging
 * radio messages. Each update() pass clears the network's blocks and lets startup traffic, then
 * active traffic, claim the route ahead, so list order decides who goes first. Position reports
 * enter through updateAircraftInformation(), which sets the speed limit and then runs either the
 * taxi clearance exchange or the hold checks that read those blocks. A record has to be created by
 * announcePosition() first and lives until signoff() or the clean-up in update(). The records
 * share one radio channel, kept in available and lastTransmission, while transmissionState tells
 * how far each aircraft's own exchange has got.
 */
#include "src/ATC/controllers/ground_controller.hpp"

#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/perfdb/performance_db.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/Airports/airport.hpp"
#include "src/Airports/dynamics.hpp"
#include "src/Airports/groundnetwork.hpp"
#include "src/ATC/controllers/atc_dialog.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

// Has to be a macro: it expands where it is used, so the log shows the line of the failing call.
#define ATC_HERE __FILE__ << ":" << __LINE__

namespace {

const PerformanceRecord* performanceOf(const AVAIAircraft* ac) { return ac ? &ac->getPerformanceRecord() : nullptr; }

/// Taxi speed in metres per second.
double taxiSpeedMps(const PerformanceRecord& perf) { return perf.taxiSpeed() * 1852.0 / 3600.0; }

// Index 0 and negative indices mean "no segment" and give null, as does a missing network, so
// callers test the result instead of the index.
AVTaxiSegment* segmentOf(AVGroundNetwork* net, int index)
{
    return net && index > 0 ? net->getSegment(unsigned(index)) : nullptr;
}

/// The time from which a junction `distanceM` ahead is claimed: 30 s before the aircraft
/// can be there at `speedMps`.
int64_t claimTime(double distanceM, double speedMps, int64_t now)
{
    // At 10 m/s and now = 1000, a junction 600 m ahead is claimed from 60 + 1000 - 30 = 1030; one
    // 100 m ahead gives 980, already past. The speed must be above zero, which callers check
    // first.
    return static_cast<int64_t>(std::trunc(distanceM / speedMps)) + now - 30;
}

} // namespace

AVGroundController::AVGroundController() = default;

AVGroundController::~AVGroundController()
{
    // No aircraft may keep talking to a controller that went.
    for (AVTrafficRecord& r : _activeTraffic)
        if (AVAIAircraft* ac = r.getAircraft())
            ac->clearATCController();
}

// A null dynamics is accepted: the airport then stays null, network() returns null, and the update
// methods stop before they claim anything.
void AVGroundController::init(AVAirportDynamics* dynamics)
{
    registerWithManager();
    _dynamics = dynamics;
    _airport = dynamics ? dynamics->parent() : nullptr;
    _initialized = true;
}

AVGroundNetwork* AVGroundController::network() const { return _airport ? _airport->groundNetwork() : nullptr; }

// A network that exists but has no segments counts as none.
bool AVGroundController::hasGroundNetwork() const
{
    const AVGroundNetwork* net = network();
    return net && net->exists() && net->numSegments() > 0;
}

AVTrafficRecordList::iterator AVGroundController::searchActiveTraffic(int id)
{
    return avFindRecord(_activeTraffic, id);
}

// Creates the record on the first call for an id and refreshes it on later ones, which keeps ids
// unique in the list. A refresh changes position and, if a plan is given, intentions; leg, radius
// and aircraft keep their first values.
void AVGroundController::announcePosition(int id, AVAIFlightPlan* plan, int routeIndex, double lat, double lon,
                                          double heading, double speed, double alt, double radius, int leg,
                                          AVAIAircraft* aircraft)
{
    if (!performanceOf(aircraft)) {
        KS_LOG(KS_ATC, KS_ALERT, "announcePosition: missing aircraft performance");
        return;
    }
    auto found = searchActiveTraffic(id);
    if (found != _activeTraffic.end()) {
        if (plan)
            found->setPositionAndIntentions(routeIndex, *plan);
        found->updatePosition(lat, lon, heading, speed, alt);
        return;
    }
    AVTrafficRecord rec;
    rec.aircraftId = id;
    rec.leg = leg;
    if (plan)
        rec.setPositionAndIntentions(routeIndex, *plan);
    rec.updatePosition(lat, lon, heading, speed, alt);
    rec.radiusM = radius;
    rec.setAircraft(aircraft);
    // Records are served in list order, so one put at the front gets a lower priority number and
    // claims its segments before the rest of the active traffic.
    if (leg == 2)
        _activeTraffic.insert(_activeTraffic.begin(), std::move(rec));
    else
        _activeTraffic.push_back(std::move(rec));
}

void AVGroundController::signoff(int id)
{
    auto found = searchActiveTraffic(id);
    if (found == _activeTraffic.end()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "AI error: Aircraft without traffic record is signing off at " << ATC_HERE);
        return;
    }
    _activeTraffic.erase(found);
}

bool AVGroundController::hasInstruction(int id)
{
    auto found = searchActiveTraffic(id);
    if (found == _activeTraffic.end()) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "AI error: checking ATC instruction for aircraft without traffic record at " << ATC_HERE);
        return false;
    }
    return found->instruction.hasInstruction();
}

// Returns a copy, so changing it does not touch the record. An unknown id is logged and gets a
// default-constructed instruction.
AVATCInstruction AVGroundController::getInstruction(int id)
{
    auto found = searchActiveTraffic(id);
    if (found == _activeTraffic.end()) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "AI error: requesting ATC instruction for aircraft without traffic record at " << ATC_HERE);
        return AVATCInstruction();
    }
    return found->instruction;
}

void AVGroundController::render(bool visible) { _drawing.render(visible, _activeTraffic, _dynamics, false); }

// Also the key under which runGroundStep() removes this controller's entry from the ATC dialog.
std::string AVGroundController::getName() const
{
    return (_dynamics ? _dynamics->airportIdent() : std::string()) + "-ground";
}

void AVGroundController::update(double)
{
    // One timestamp serves the whole pass, so claims made for different aircraft can be compared.
    const int64_t t = now();
    AVGroundNetwork* net = network();
    if (net)
        net->unblockAllSegments(t);
    // The counter runs on from startup to active traffic: with three startup aircraft numbered 1
    // to 3, the first active one gets 4. Startup claims are also in place before active aircraft
    // look for blocks.
    int counter = 1;
    if (_startupController)
        for (AVTrafficRecord& rec : _startupController->getRecords())
            updateStartupTraffic(rec, counter, t);
    for (AVTrafficRecord& rec : _activeTraffic)
        updateActiveTraffic(rec, counter, t);
    // Dead records go last, once both loops are done, so no list shrinks while it is being walked.
    if (_startupController)
        dropDeadTraffic(_startupController->getRecords());
    dropDeadTraffic(_activeTraffic);
}

// Decides whether an aircraft at its stand may push back and, if so, claims its whole planned
// route. Unlike updateActiveTraffic(), it does not stop at segments that are already blocked.
void AVGroundController::updateStartupTraffic(AVTrafficRecord& rec, int& counter, int64_t t)
{
    AVAIAircraft* ac = rec.getAircraft();
    if (!ac) {
        KS_LOG(KS_ATC, KS_ALERT, "updateStartupTraffic: missing aircraft");
        return;
    }
    const PerformanceRecord* perf = performanceOf(ac);
    if (!perf) {
        KS_LOG(KS_ATC, KS_ALERT, "updateStartupTraffic: missing aircraft performance");
        return;
    }
    // Granted afresh in each pass and withdrawn below on a conflict, so a refusal lasts no longer
    // than the conflict itself.
    rec.pushbackAllowed = true;
    rec.priority = counter++;
    const double v = taxiSpeedMps(*perf);
    if (!rec.isDueForDeparture(0))
        return;
    AVGroundNetwork* net = network();
    if (!net) {
        // Said once: an airport without a network stays without one.
        if (!_noNetworkLogged)
            KS_LOG(KS_ATC, KS_ALERT, "updateStartupTraffic: missing ground network");
        _noNetworkLogged = true;
        return;
    }
    // Looks for head-on conflicts. If an active aircraft is on segment 12, whose opposite is 13,
    // and this route contains 13, pushback is refused and 13 is blocked. The search goes on after
    // a hit so that each such segment gets its block.
    for (const AVTrafficRecord& a : _activeTraffic) {
        const AVTaxiSegment* seg = segmentOf(net, a.currentSegment);
        AVTaxiSegment* reverse = seg ? seg->opposite() : nullptr;
        if (!reverse)
            continue;
        for (int32_t k : rec.plannedRoute)
            if (k == reverse->getIndex()) {
                rec.pushbackAllowed = false;
                reverse->block(rec.aircraftId, t, t);
            }
    }
    if (!rec.pushbackAllowed)
        return;
    // Written as a negation so that NaN is refused along with zero and negative speeds;
    // claimTime() divides by this value.
    if (!(v > 0))
        return;
    // Running distance to the end of each segment. With 100 m for the current segment, then 200 m
    // and 300 m, at 10 m/s the claims start at t + 30 - 30 = t and t + 60 - 30 = t + 30.
    double sum = 0;
    if (const AVTaxiSegment* current = segmentOf(net, rec.currentSegment)) {
        sum = current->getLength();
        net->blockSegmentsEndingAt(current, rec.aircraftId, t, t);
    }
    for (int32_t k : rec.plannedRoute) {
        const AVTaxiSegment* seg = segmentOf(net, k);
        if (!seg)
            continue;
        sum += seg->getLength();
        net->blockSegmentsEndingAt(seg, rec.aircraftId, claimTime(sum, v, t), t);
    }
}

// Claims the route ahead up to the first segment that is already blocked. False means the record
// was not handled: no aircraft, marked for removal, or no network. Such a record takes no priority
// number.
bool AVGroundController::updateActiveTraffic(AVTrafficRecord& rec, int& counter, int64_t t)
{
    AVAIAircraft* ac = rec.getAircraft();
    if (!ac) {
        KS_LOG(KS_ATC, KS_ALERT, "updateActiveTraffic: missing aircraft");
        return false;
    }
    if (ac->isMarkedForRemoval())
        return false;
    const PerformanceRecord* perf = performanceOf(ac);
    if (!perf) {
        KS_LOG(KS_ATC, KS_ALERT, "updateActiveTraffic: missing aircraft performance");
        return false;
    }
    const double v = taxiSpeedMps(*perf);
    AVGroundNetwork* net = network();
    if (!net) {
        // Said once: an airport without a network stays without one.
        if (!_noNetworkLogged)
            KS_LOG(KS_ATC, KS_ALERT, "updateActiveTraffic: missing ground network");
        _noNetworkLogged = true;
        return false;
    }
    rec.priority = counter++;
    double sum = 0;
    if (const AVTaxiSegment* current = segmentOf(net, rec.currentSegment)) {
        sum = current->getLength();
        // A block on the segment the aircraft already occupies is only logged; it neither stops
        // the aircraft nor ends its claims.
        if (current->hasBlock(t))
            KS_LOG(KS_ATC, KS_BULK, "Taxiway incursion for AI aircraft" << ac->getCallsign());
    }
    if (!(v > 0))
        return true;
    for (int32_t k : rec.plannedRoute) {
        const AVTaxiSegment* seg = segmentOf(net, k);
        if (!seg)
            continue;
        // Claimed by somebody else already: nothing from here on is ours.
        if (seg->hasBlock(t))
            break;
        sum += seg->getLength();
        net->blockSegmentsEndingAt(seg, rec.aircraftId, claimTime(sum, v, t), t);
    }
    return true;
}

// Handles one position report: stores it, works out the speed limit, then either runs the taxi
// clearance exchange or hands over to checkHoldPosition().
void AVGroundController::updateAircraftInformation(int id, double lat, double lon, double heading, double speed,
                                                   double alt, double)
{
    auto found = searchActiveTraffic(id);
    if (found == _activeTraffic.end()) {
        KS_LOG(KS_GENERAL, KS_DEV_WARN,
               "AI error: updating aircraft without traffic record at " << ATC_HERE << ", id=" << id);
        return;
    }
    found->updatePosition(lat, lon, heading, speed, alt);
    // Last report's results must go before checkSpeedAdjustment() runs, because it sets blockerId
    // only when it finds a conflict; a stale id would make the blocker think this aircraft still
    // yields to it.
    found->instruction.circularWaitResolution = false;
    found->blockerId = 0;
    checkSpeedAdjustment(id, lat, lon, heading, speed, alt);

    // The checks above may not move records; look the record up again all the same.
    found = searchActiveTraffic(id);
    AVTrafficRecord& rec = *found;
    AVAIAircraft* ac = rec.getAircraft();
    if (!ac || !ac->getNeedsTaxiClearance()) {
        checkHoldPosition(id);
        return;
    }
    // The aircraft stands still during the whole clearance exchange: request (states 0 to 2),
    // clearance (3), readback (4), release (5).
    rec.instruction.holdPosition = true;
    // The state on entry is kept so that the release below waits for a later report than the one
    // that sent the readback.
    const int s0 = rec.transmissionState;
    const int64_t t = now();
    // The channel reopens here after more than 15 s: following a message at 100, 115 is too early
    // and 116 will do. The flag is shared, so a message for one aircraft also delays the others.
    if (t - lastTransmission > 15)
        available = true;
    // runGroundStep() adds just one to the state, so a request sent from 0 or 1 has to be moved on
    // to 3 explicitly.
    if (runGroundStep(0, 2, rec, t, TaxiReady, AircraftToStation))
        rec.transmissionState = 3;
    if (rec.transmissionState == 3 && available) {
        transmit(rec, _dynamics, TaxiClearance, StationToAircraft, true);
        rec.transmissionsAllowed = true;
        lastTransmission = t;
        available = false;
        rec.transmissionState = 4;
    }
    if (runGroundStep(4, 4, rec, t, TaxiReadback, AircraftToStation))
        rec.transmissionState = 5;
    // Ends the exchange. State 0 lets checkHoldPosition() issue orders, and withdrawing the
    // request sends later reports there.
    if (s0 == 5 && available) {
        rec.transmissionState = 0;
        ac->setTaxiClearanceRequest(false);
        rec.instruction.holdPosition = false;
        available = false;
    }
}

// Finds the nearest aircraft within 60 degrees either side of the heading, among active and tower
// traffic, and slows this one if that aircraft is too close. Without a conflict the speed
// restriction is lifted.
void AVGroundController::checkSpeedAdjustment(int id, double lat, double lon, double heading, double, double alt)
{
    if (_activeTraffic.empty())
        return;
    auto found = searchActiveTraffic(id);
    if (found == _activeTraffic.end()) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "AI error: Trying to access non-existing aircraft in AVGroundNetwork::checkSpeedAdjustment at "
                   << ATC_HERE);
        return;
    }
    AVTrafficRecord& rec = *found;
    const KSGeod p = KSGeod::fromDegM(lon, lat, alt * 0.3048);
    const AVTrafficRecord* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    bool towerTraffic = false;

    // Only a candidate nearer than twice the widest separation can lead to an instruction,
    // and any such one is nearer than every aircraft beyond that: those are left out on a
    // flat-earth distance (with a margin far above its error at these ranges) before the
    // geodesic is solved.
    double widest = rec.radiusM;
    for (const AVTrafficRecord& other : _activeTraffic)
        widest = std::max(widest, other.radiusM);
    if (_towerController)
        for (const AVTrafficRecord& other : _towerController->getRecords())
            widest = std::max(widest, other.radiusM);
    // With a widest radius of 30 m and an own radius of 20 m, an instruction needs less than 2 *
    // 1.1 * 50 = 110 m; the margin raises the cut-off to 116.5 m. If the separation rule further
    // down changes, this has to change with it.
    const double reach = 2 * 1.1 * (widest + rec.radiusM) * 1.05 + 1.0;
    const double latRad = lat * M_PI / 180;
    // Metres per degree at this latitude. A degree of longitude shrinks with the cosine, to about
    // 55.7 km at 60 degrees.
    const double mPerDegLat = 111132.954 - 559.822 * std::cos(2 * latRad);
    const double mPerDegLon = 111412.84 * std::cos(latRad);
    auto beyondReach = [&](const AVTrafficRecord& other) {
        const double dy = (other.latitudeDeg - lat) * mPerDegLat;
        double dLon = other.longitudeDeg - lon;
        // Takes the short way across the date line: from 179.999 to -179.999 the raw difference is
        // -359.998, which becomes 0.002.
        if (dLon > 180)
            dLon -= 360;
        else if (dLon < -180)
            dLon += 360;
        const double dx = dLon * mPerDegLon;
        return dx * dx + dy * dy > reach * reach;
    };

    auto consider = [&](const AVTrafficRecord& other, bool fromTower) {
        if (beyondReach(other))
            return;
        double course = 0, reverse = 0, d = 0;
        if (!KSGeodesy::inverse(p, KSGeod::fromDegM(other.longitudeDeg, other.latitudeDeg, other.altitudeFt * 0.3048), course,
                                reverse, d))
            return;
        double delta = std::fabs(heading - course);
        // Folds the angle into 0 to 180: heading 350 and course 10 differ by 340, which becomes
        // 20.
        if (delta > 180)
            delta = 360 - delta;
        if (d < bestDistance && delta < 60) {
            best = &other;
            bestDistance = d;
            towerTraffic = fromTower;
        }
    };
    for (const AVTrafficRecord& other : _activeTraffic)
        if (&other != &rec)
            consider(other, false);
    if (_towerController)
        for (const AVTrafficRecord& other : _towerController->getRecords()) {
            KS_LOG(KS_ATC, KS_BULK, "Comparing " << id << " and " << other.aircraftId);
            consider(other, true);
        }
    rec.instruction.speedChange = false;
    // Tower traffic counts on distance and bearing alone; another ground aircraft must also
    // conflict according to checkPositionAndIntentions().
    if (!best || (!towerTraffic && !rec.checkPositionAndIntentions(*best)))
        return;
    const double d = bestDistance;
    // Smallest separation: radii of 20 m and 30 m give 55 m. Slowing starts below twice that, 110
    // m.
    const double m = 1.1 * best->radiusM + 1.1 * rec.radiusM;
    if (d >= 2 * m)
        return;
    // The other aircraft already yields to this one. Slowing here as well would leave both waiting
    // for each other.
    if (best->blockerId == rec.aircraftId)
        return;
    rec.blockerId = best->aircraftId;
    // Scales the blocker's speed by the gap: 80 m behind an aircraft doing 15 kt gives 12 kt.
    // Below the smallest separation the next check replaces this with a full stop.
    rec.requestSpeed(best->aircraftId == rec.aircraftId ? 0.0 : d / 100 * best->speedKt);
    if (d < m)
        rec.requestSpeed(0);
}

// Decides whether the aircraft must stop for a blocked segment and carries the order, its readback
// and the later handover to the tower through transmissionState. The take-off statuses 1 and 2 set
// the hold directly, without radio traffic.
void AVGroundController::checkHoldPosition(int id)
{
    if (_activeTraffic.empty())
        return;
    auto found = searchActiveTraffic(id);
    if (found == _activeTraffic.end()) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "AI error: Trying to access non-existing aircraft in AVGroundNetwork::checkHoldPosition at "
                   << ATC_HERE);
        return;
    }
    AVTrafficRecord& rec = *found;
    AVAIAircraft* ac = rec.getAircraft();
    const int status = ac ? ac->getTakeOffStatus() : 0;
    if (status == 1) {
        rec.instruction.holdPosition = true;
        return;
    }
    if (status == 2) {
        KS_LOG(KS_ATC, KS_DEBUG, (ac ? ac->getCallsign() : "") << ". Taxi in position and hold");
        rec.instruction.holdPosition = false;
        rec.instruction.speedChange = false;
        return;
    }
    const int64_t t = now();
    bool hold = false;
    if (rec.currentSegment > 0) {
        AVGroundNetwork* net = network();
        const int first = rec.plannedRoute.empty() ? 0 : rec.plannedRoute.front();
        const AVTaxiSegment* s = segmentOf(net, first != 0 ? first : rec.currentSegment);
        double d = 0;
        if (s) {
            // Distance to the start of the next segment, or of the current one if the route is
            // empty. A block there holds the aircraft within four radii, 80 m for a radius of 20
            // m.
            d = KSGeodesy::distanceM(KSGeod::fromDeg(rec.longitudeDeg, rec.latitudeDeg), s->start()->geod());
            hold = s->hasBlock(t) && d < 4 * rec.radiusM;
        }
        if (!hold)
            for (int32_t k : rec.plannedRoute) {
                const AVTaxiSegment* seg = segmentOf(net, k);
                if (!seg)
                    continue;
                // From here on the distance runs to the end of each segment. With 30 m to the
                // start and segments of 40 m and 30 m, it is 70 m and then 100 m, so at a limit of
                // 80 m only a block on the first one holds.
                d += seg->getLength();
                if (seg->hasBlock(t) && d < 4 * rec.radiusM) {
                    hold = true;
                    break;
                }
            }
    }
    // Hold and resume traffic waits for just over 2 s of silence, much less than the clearance
    // exchange.
    if (t - lastTransmission > 2)
        available = true;
    // An order goes out only when the wanted hold differs from the one in force and no other
    // exchange is running, so an unchanged situation stays silent. The hold itself changes with
    // the readback, in a later call, since sending closes the channel.
    if (rec.transmissionState == 0 && hold != rec.instruction.holdPosition && available) {
        KS_LOG(KS_ATC, KS_DEBUG, "Issuing hold short instruction " << hold << " " << available);
        if (hold) {
            KS_LOG(KS_ATC, KS_DEBUG, "Transmitting hold short instruction " << hold << " " << available);
            transmit(rec, _dynamics, HoldPositionOrder, StationToAircraft, true);
            rec.transmissionState = 1;
        } else {
            KS_LOG(KS_ATC, KS_DEBUG, "Transmitting resume instruction " << hold << " " << available);
            transmit(rec, _dynamics, ResumeTaxiOrder, StationToAircraft, true);
            rec.transmissionState = 2;
        }
        lastTransmission = t;
        available = false;
        KS_LOG(KS_ATC, KS_DEBUG, "Current state " << rec.transmissionState);
    }
    if (runGroundStep(1, 1, rec, t, HoldPositionReadback, AircraftToStation)) {
        // runGroundStep() has just raised the state to 2, which stands for a resume order awaiting
        // its readback, so it must be set back to 0.
        rec.transmissionState = 0;
        rec.instruction.holdPosition = true;
    }
    if (runGroundStep(2, 2, rec, t, ResumeTaxiReadback, AircraftToStation)) {
        rec.transmissionState = 0;
        rec.instruction.holdPosition = false;
    }
    // Statuses 1 and 2 have returned above, so another non-zero status starts the handover: report
    // (6), acknowledgement (7), tower frequency (8), readback (9). Each message closes the
    // channel, so a call sends at most one.
    if (status != 0 && rec.transmissionState == 0) {
        KS_LOG(KS_ATC, KS_DEBUG, "Scheduling " << (ac ? ac->getCallsign() : "") << " for hold short");
        rec.transmissionState = 6;
    }
    runGroundStep(6, 6, rec, t, HoldShortReport, AircraftToStation);
    if (rec.transmissionState == 7 && available) {
        transmit(rec, _dynamics, HoldShortAcknowledgement, StationToAircraft, true);
        rec.transmissionState = 8;
        rec.transmissionsAllowed = true;
        lastTransmission = t;
        available = false;
    }
    if (rec.transmissionState == 8 && available) {
        transmit(rec, _dynamics, TowerFrequencyOrder, StationToAircraft, true);
        rec.transmissionState = 9;
        rec.transmissionsAllowed = true;
        lastTransmission = t;
        available = false;
    }
    // The readback leaves the state at 10, which no step in these methods accepts. The handover is
    // therefore not repeated, and no more hold or resume orders follow.
    runGroundStep(9, 9, rec, t, TowerFrequencyReadback, AircraftToStation);
}

// Sends one message if the state lies within low to high and the channel is free, then advances
// the state by one and closes the channel. Returns true only if the message was sent; callers
// change holds and states on that result.
bool AVGroundController::runGroundStep(int low, int high, AVTrafficRecord& rec, int64_t t, int kind,
                                       ATCMessageDirection direction)
{
    if (rec.transmissionState < low || rec.transmissionState > high || !available)
        return false;
    AVAIAircraft* ac = rec.getAircraft();
    if (direction == AircraftToStation && isUserAircraft(ac)) {
        KS_LOG(KS_ATC, KS_DEBUG, "Checking state " << rec.transmissionState << " for " << ac->getCallsign());
        KSPropertyNode* choice = avGetNode("/sim/atc/transmission-num", true);
        // For the user's aircraft a value of 0 means the message was chosen. Until then the state
        // stays put, so later calls come back to the same step.
        if (choice->getIntValue() != 0) {
            KS_LOG(KS_ATC, KS_DEBUG, "creating message for " << ac->getCallsign());
            transmit(rec, _dynamics, kind, direction, false);
            return false;
        }
        // Resets the choice so that one selection does not also answer the next step.
        choice->setIntValue(-1);
        KS_LOG(KS_ATC, KS_DEBUG, "Selected transmission message " << 0);
        AVATCDialog::instance()->removeEntry(getName());
    }
    transmit(rec, _dynamics, kind, direction, true);
    ++rec.transmissionState;
    rec.transmissionsAllowed = true;
    lastTransmission = t;
    available = false;
    return true;
}
