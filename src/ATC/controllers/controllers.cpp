// The start-up, tower and approach controllers.
#include "src/ATC/controllers/trafficcontrol.hpp"

#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/aircraft/ai_schedule.hpp"
#include "src/AIModel/perfdb/performance_db.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/Airports/airport.hpp"
#include "src/Airports/dynamics.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cstdlib>

// Expands where it is written, so a message names the line of its own log call; inside the shared
// helpers that is the helper's line, not the caller's. It is a chain of stream operands and fits
// only into a stream expression.
#define ATC_HERE __FILE__ << ":" << __LINE__

namespace {

// Without dynamics the ident is empty, and the controller names shrink to their suffix, such as
// "-tower".
std::string airportName(AVAirportDynamics* dynamics)
{
    return dynamics ? dynamics->airportIdent() : std::string();
}

/// The common part of an announcement: the record's position renewed, or a new record
/// appended. Returns the record and whether it is new.
std::pair<AVTrafficRecord*, bool> announce(AVTrafficRecordList& records, int id, AVAIFlightPlan* plan, double lat,
                                           double lon, double heading, double speed, double alt, int leg,
                                           AVAIAircraft* aircraft)
{
    // A known aircraft gets just its position renewed; leg, runway and aircraft pointer stay as
    // they were first announced.
    auto found = avFindRecord(records, id);
    if (found != records.end()) {
        found->updatePosition(lat, lon, heading, speed, alt);
        return {&*found, false};
    }
    AVTrafficRecord rec;
    rec.aircraftId = id;
    rec.updatePosition(lat, lon, heading, speed, alt);
    rec.leg = leg;
    // Without a plan the runway name is empty, and the tower then files the aircraft under that
    // empty name.
    rec.runway = plan ? plan->getRunway() : std::string();
    rec.setAircraft(aircraft);
    records.push_back(std::move(rec));
    // The pointer leads into the list itself, so callers finish with it before they add or remove
    // records.
    return {&records.back(), true};
}

// A missing record is logged and reported as no instruction, so the caller can go on.
bool hasInstructionFor(AVTrafficRecordList& records, int id)
{
    auto found = avFindRecord(records, id);
    if (found == records.end()) {
        KS_LOG(KS_ATC, KS_ALERT,
               "AI error: checking ATC instruction for aircraft without traffic record at " << ATC_HERE);
        return false;
    }
    return found->instruction.hasInstruction();
}

// Returns a copy: what the controller changes later is seen at the next call. A missing record
// yields a default instruction.
AVATCInstruction instructionFor(AVTrafficRecordList& records, int id)
{
    auto found = avFindRecord(records, id);
    if (found == records.end()) {
        KS_LOG(KS_ATC, KS_ALERT,
               "AI error: requesting ATC instruction for aircraft without traffic record at " << ATC_HERE);
        return AVATCInstruction();
    }
    return found->instruction;
}

/// Aircraft that still have a record forget the controller before it goes.
void detachAll(AVTrafficRecordList& records)
{
    // The aircraft must drop their pointer to the controller first, since the records are the way
    // to reach them and are cleared next.
    for (AVTrafficRecord& r : records)
        if (AVAIAircraft* ac = r.getAircraft())
            ac->clearATCController();
    records.clear();
}

} // namespace

// ---- AVStartupController -----------------------------------------------------------------------

AVStartupController::AVStartupController(AVAirportDynamics* dynamics) : _dynamics(dynamics) {}

AVStartupController::~AVStartupController() { detachAll(_records); }

void AVStartupController::announcePosition(int id, AVAIFlightPlan* plan, int routeIndex, double lat, double lon,
                                           double heading, double speed, double alt, double, int leg,
                                           AVAIAircraft* aircraft)
{
    registerWithManager();
    // An aircraft that announces itself again gets new intentions and a new position, but its
    // instruction and the state of its radio exchange stay untouched.
    auto found = avFindRecord(_records, id);
    if (found != _records.end()) {
        if (plan)
            found->setPositionAndIntentions(routeIndex, *plan);
        found->updatePosition(lat, lon, heading, speed, alt);
        return;
    }
    auto [rec, isNew] = announce(_records, id, plan, lat, lon, heading, speed, alt, leg, aircraft);
    (void)isNew;
    if (plan)
        rec->setPositionAndIntentions(routeIndex, *plan);
    // A newcomer is held at its stand until updateAircraftInformation has gone through the radio
    // exchange and the push-back approval.
    rec->instruction.holdPosition = true;
}

// Removes the record without telling the aircraft to forget the controller, unlike the
// destructor's clean-up.
void AVStartupController::signoff(int id)
{
    auto found = avFindRecord(_records, id);
    if (found == _records.end()) {
        KS_LOG(KS_ATC, KS_ALERT, "AI error: Aircraft without traffic record is signing off from startup at " << ATC_HERE);
        return;
    }
    const AVAIAircraft* ac = found->getAircraft();
    KS_LOG(KS_ATC, KS_DEBUG, (ac ? ac->getCallsign() : "") << " signing off from startupcontroller");
    _records.erase(found);
}

// Renews the position and moves the start-up dialogue on by at most one table step, timed from the
// scheduled departure. The last stage decides on the push-back and then lifts the hold.
void AVStartupController::updateAircraftInformation(int id, double lat, double lon, double heading, double speed,
                                                    double alt, double)
{
    auto found = avFindRecord(_records, id);
    if (found == _records.end()) {
        KS_LOG(KS_ATC, KS_ALERT, "AI error: updating aircraft without traffic record at " << ATC_HERE);
        return;
    }
    AVTrafficRecord& rec = *found;
    rec.updatePosition(lat, lon, heading, speed, alt);
    // The state before this update: the push-back branches below test it, so a state reached in
    // the loop is acted on at the next update at the earliest.
    const int s0 = rec.transmissionState;
    AVAIAircraft* ac = rec.getAircraft();
    AVAIScheduleInterface* schedule = ac ? ac->getSchedule() : nullptr;
    // The dialogue is timed by the schedule, so without one it stands still; the position has been
    // renewed already.
    if (!schedule) {
        KS_LOG(KS_ATC, KS_ALERT, "AI traffic: updating aircraft without traffic ref");
        return;
    }
    const int64_t dep = static_cast<int64_t>(schedule->getDepartureTime());
    const int64_t t = now();
    KS_LOG(KS_ATC, KS_BULK,
           schedule->getCallsign() << " is scheduled to depart in " << dep - t << " seconds. Available = "
                                   << (available ? 1 : 0) << " at parking " << getParkingName(ac));
    // A pause of 3 to 17 seconds, drawn anew at each update. A draw of 20 gives 20 % 15 + 3 = 8,
    // and the channel opens if the last message is at least 9 seconds old. This test does not open
    // it after 3 seconds or less, and surely does after 18.
    const int quiet = std::rand() % 15 + 3;
    if (t - lastTransmission > quiet)
        available = true;

    // The start is in seconds after the scheduled departure.
    struct Step {
        int64_t start;
        int kind;
        ATCMessageDirection direction;
    };
    // A row's index is the transmission state it belongs to, so rows cannot be reordered or
    // inserted without changing the state numbers used below. For a departure at 1000 the
    // push-back request, row 7, gets the start time 1180.
    static const Step steps[] = {
        {0, StartupReady, AircraftToStation},          {60, StartupRequest, AircraftToStation},
        {80, StartupApproval, StationToAircraft},      {100, StartupReadback, AircraftToStation},
        {130, GroundFrequencyReadback, AircraftToStation}, {140, ContactInitiation, AircraftToStation},
        {150, ContactAcknowledgement, StationToAircraft}, {180, PushbackRequest, AircraftToStation},
    };
    // The bound is the number of rows in the table. The first step that succeeds ends the loop,
    // which keeps it to one successful step per update.
    for (int state = 0; state < 8; ++state) {
        if (runTransmissionStep(state, t, dep + steps[state].start, rec, steps[state].kind, steps[state].direction)) {
            // Row 4 is the ground frequency's readback; the step is counted once that has gone
            // through, before the first contact of row 5.
            if (state == 4)
                ++rec.frequencyStep;
            break;
        }
    }

    // State 8 follows the eight table rows. The controller answers the push-back request when the
    // channel is free and more than 200 seconds have passed since departure time: for a departure
    // at 1000, from 1201 on.
    if (s0 == 8 && available && t > dep + 200) {
        if (rec.isPushbackAllowed()) {
            rec.transmissionsAllowed = true;
            transmit(rec, _dynamics, PushbackApproval, StationToAircraft, true);
            rec.transmissionState = 9;
        } else {
            // The state stays at 8 after a standby, so the question is decided again once the
            // channel has reopened.
            transmit(rec, _dynamics, PushbackStandby, StationToAircraft, true);
            rec.transmissionsAllowed = false;
        }
        // Either answer occupies the channel and restarts the pause.
        lastTransmission = t;
        available = false;
    } else if (s0 == 9 && available) {
        // The hold is lifted in a later update than the approval, when the channel is free again,
        // so the aircraft does not move while the approval is still being given.
        rec.instruction.holdPosition = false;
    }
}

bool AVStartupController::hasInstruction(int id) { return hasInstructionFor(_records, id); }
AVATCInstruction AVStartupController::getInstruction(int id) { return instructionFor(_records, id); }
void AVStartupController::render(bool visible)
{
    KS_LOG(KS_ATC, KS_DEBUG, "Rendering startup controller");
    _drawing.render(visible, _records, _dynamics, true);
}
std::string AVStartupController::getName() const { return airportName(_dynamics) + "-startup"; }
// Each frame just removes dead traffic; the dialogue moves on in updateAircraftInformation, when
// an aircraft reports.
void AVStartupController::update(double) { dropDeadTraffic(_records); }

// ---- AVTowerController -------------------------------------------------------------------------

AVTowerController::AVTowerController(AVAirportDynamics* dynamics) : _dynamics(dynamics) {}

AVTowerController::~AVTowerController()
{
    detachAll(_records);
    _queues.clear();
}

// Null for a runway that no aircraft has been announced for yet; announcePosition then adds its
// queue.
AVRunwayQueue* AVTowerController::findQueue(const std::string& runway)
{
    auto q = std::find_if(_queues.begin(), _queues.end(), [&](const AVRunwayQueue& r) { return r.runwayName == runway; });
    return q == _queues.end() ? nullptr : &*q;
}

void AVTowerController::announcePosition(int id, AVAIFlightPlan* plan, int, double lat, double lon, double heading,
                                         double speed, double alt, double radius, int leg, AVAIAircraft* aircraft)
{
    registerWithManager();
    auto [rec, isNew] = announce(_records, id, plan, lat, lon, heading, speed, alt, leg, aircraft);
    // An aircraft already known keeps its place; going on would queue it a second time.
    if (!isNew)
        return;
    rec->radiusM = radius;
    AVRunwayQueue* queue = findQueue(rec->runway);
    if (!queue) {
        _queues.emplace_back(rec->runway, id);
        queue = &_queues.back();
    }
    // Aircraft line up in the order of their first announcement, and the size after adding is the
    // newcomer's number: with two waiting it is number 3.
    queue->departureQueue.push_back(id);
    const AVAIScheduleInterface* schedule = aircraft ? aircraft->getSchedule() : nullptr;
    KS_LOG(KS_ATC, KS_DEBUG,
           (schedule ? schedule->getCallsign() : std::string()) << " You are number " << queue->departureQueue.size()
                                                                  << " for takeoff ");
}

// The queues hold ids, not records, so an aircraft whose record has gone has to be removed from
// them separately. An id left at the front would block those behind it.
void AVTowerController::forgetDeparted()
{
    for (AVRunwayQueue& q : _queues) {
        auto gone = [this](int32_t id) { return avFindRecord(_records, id) == _records.end(); };
        q.departureQueue.erase(std::remove_if(q.departureQueue.begin(), q.departureQueue.end(), gone),
                               q.departureQueue.end());
        // An id of 0 means that nobody is cleared. While a vanished aircraft kept the clearance,
        // updateAircraftInformation would give it to no other.
        if (q.clearedId != 0 && gone(q.clearedId))
            q.clearedId = 0;
    }
}

// Settles one aircraft's hold from its take-off status and from the clearance of its runway. The
// clearance is held by one aircraft at a time, and the front of the queue takes it when its own
// update comes round.
void AVTowerController::updateAircraftInformation(int id, double lat, double lon, double heading, double speed,
                                                  double alt, double)
{
    auto found = avFindRecord(_records, id);
    if (found == _records.end()) {
        KS_LOG(KS_ATC, KS_ALERT, "AI error: updating aircraft without traffic record at " << ATC_HERE);
        return;
    }
    AVTrafficRecord& rec = *found;
    rec.updatePosition(lat, lon, heading, speed, alt);
    AVRunwayQueue* queue = findQueue(rec.runway);
    if (!queue)
        return;
    // Null both for an id without record and for a record without aircraft; the callers test for
    // it.
    auto aircraftOf = [this](int32_t qid) -> AVAIAircraft* {
        auto r = avFindRecord(_records, qid);
        return r == _records.end() ? nullptr : r->getAircraft();
    };
    // Runs before the hold is worked out, so an aircraft at the front that goes from status 1 to 2
    // here is released in the same update.
    if (!queue->departureQueue.empty())
        if (AVAIAircraft* first = aircraftOf(queue->departureQueue.front()))
            if (first->getTakeOffStatus() == 1)
                first->setTakeOffStatus(2);
    AVAIAircraft* own = rec.getAircraft();
    // A record without aircraft has no status and stays on hold.
    rec.instruction.holdPosition = !own || own->getTakeOffStatus() != 2;
    // While a clearance stands, its holder may go whatever its status says, and no new clearance
    // is given.
    if (queue->clearedId != 0) {
        if (queue->clearedId == id)
            rec.instruction.holdPosition = false;
        return;
    }
    if (!queue->departureQueue.empty() && queue->departureQueue.front() == id) {
        queue->clearedId = id;
        for (int32_t qid : queue->departureQueue)
            if (AVAIAircraft* ac = aircraftOf(qid); ac && ac->getTakeOffStatus() == 1) {
                ac->setTakeOffStatus(2);
                break;
            }
    }
}

void AVTowerController::signoff(int id)
{
    auto found = avFindRecord(_records, id);
    if (found == _records.end()) {
        KS_LOG(KS_ATC, KS_ALERT, "AI error: Aircraft without traffic record is signing off from tower at " << ATC_HERE);
        return;
    }
    // The runway name comes from the record, so the queue is dealt with before the record is
    // erased.
    if (AVRunwayQueue* queue = findQueue(found->runway)) {
        // The aircraft that signs off leaves the queue, wherever it stands in it.
        queue->clearedId = 0;
        auto q = std::find(queue->departureQueue.begin(), queue->departureQueue.end(), id);
        if (q != queue->departureQueue.end())
            queue->departureQueue.erase(q);
    } else {
        KS_LOG(KS_ATC, KS_ALERT,
               "AI error: Attempting to erase non-existing runway clearance record in AVTowerController::signoff at "
                   << ATC_HERE);
    }
    // The status is reset while the record still leads to the aircraft.
    if (AVAIAircraft* ac = found->getAircraft())
        ac->setTakeOffStatus(0);
    _records.erase(found);
    KS_LOG(KS_ATC, KS_DEBUG, "Signing off from tower controller");
}

bool AVTowerController::hasInstruction(int id) { return hasInstructionFor(_records, id); }
AVATCInstruction AVTowerController::getInstruction(int id) { return instructionFor(_records, id); }
void AVTowerController::render(bool)
{
    KS_LOG(KS_ATC, KS_BULK, "AVTowerController::render function not yet implemented");
}
std::string AVTowerController::getName() const { return airportName(_dynamics) + "-tower"; }
void AVTowerController::update(double)
{
    // Dead records go first, because forgetDeparted tells departed aircraft by their missing
    // record.
    dropDeadTraffic(_records);
    forgetDeparted();
}

// ---- AVApproachController ----------------------------------------------------------------------

AVApproachController::AVApproachController(AVAirportDynamics* dynamics) : _dynamics(dynamics) {}

AVApproachController::~AVApproachController()
{
    detachAll(_records);
    _queues.clear();
}

// Approach keeps no departure order, so the record alone is enough, and it does not matter whether
// it was new.
void AVApproachController::announcePosition(int id, AVAIFlightPlan* plan, int, double lat, double lon,
                                            double heading, double speed, double alt, double, int leg,
                                            AVAIAircraft* aircraft)
{
    registerWithManager();
    announce(_records, id, plan, lat, lon, heading, speed, alt, leg, aircraft);
}

// Asks the aircraft for a speed that brings it back towards its schedule, worked out afresh at
// each report.
void AVApproachController::updateAircraftInformation(int id, double lat, double lon, double heading, double speed,
                                                     double alt, double)
{
    auto found = avFindRecord(_records, id);
    if (found == _records.end()) {
        KS_LOG(KS_ATC, KS_ALERT, "AI error: updating aircraft without traffic record at " << ATC_HERE);
        return;
    }
    AVTrafficRecord& rec = *found;
    rec.updatePosition(lat, lon, heading, speed, alt);
    KS_LOG(KS_ATC, KS_BULK, "ApproachController: checking for speed");
    AVAIAircraft* ac = rec.getAircraft();
    if (!ac)
        return;
    // Positive when the aircraft is late, negative when it is early.
    const int d = ac->secondsBehindSchedule("final001");
    const double v = ac->getPerformanceRecord().descentSpeed();
    // The wider limits are tested first, or the 5-second ones would catch those cases too. With a
    // descent speed of 200, 20 seconds late asks for 270, 10 late for 240, 10 early for 160 and 20
    // early for 130. Exactly 15 late still gets 240, and from 5 early to 5 late the speed request
    // is withdrawn.
    if (d > 15)
        rec.requestSpeed(1.35 * v);
    else if (d > 5)
        rec.requestSpeed(1.2 * v);
    else if (d < -15)
        rec.requestSpeed(0.65 * v);
    else if (d < -5)
        rec.requestSpeed(0.8 * v);
    else
        rec.instruction.speedChange = false;
}

void AVApproachController::signoff(int id)
{
    auto found = avFindRecord(_records, id);
    if (found == _records.end()) {
        KS_LOG(KS_ATC, KS_ALERT,
               "AI error: Aircraft without traffic record is signing off from approach at " << ATC_HERE);
        return;
    }
    _records.erase(found);
}

// Unlike the tower's findQueue this adds a queue for an unknown runway, so the caller gets a
// usable reference for any name.
AVRunwayQueue& AVApproachController::getRunwayQueue(const std::string& name)
{
    auto q = std::find_if(_queues.begin(), _queues.end(), [&](const AVRunwayQueue& r) { return r.runwayName == name; });
    if (q != _queues.end())
        return *q;
    _queues.emplace_back(name, 0);
    return _queues.back();
}

bool AVApproachController::hasInstruction(int id) { return hasInstructionFor(_records, id); }
AVATCInstruction AVApproachController::getInstruction(int id) { return instructionFor(_records, id); }
void AVApproachController::render(bool)
{
    KS_LOG(KS_ATC, KS_BULK, "AVApproachController::render function not yet implemented");
}
std::string AVApproachController::getName() const { return airportName(_dynamics) + "-approach"; }
// Speeds are set when an aircraft reports, so the frame's update has dead traffic alone to deal
// with.
void AVApproachController::update(double) { dropDeadTraffic(_records); }
